/*
 * Asks the session bus daemon whether the name org.freedesktop.secrets has an owner, and maps such
 * an answer to Chromium's password store switch. The bus address is worked out first, and an empty
 * one ends the check before any connection is tried. A failed connection or call counts as no
 * keyring, so the caller gets a plain yes or no.
 */
#include "keyring.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tv::shell::chromium {

namespace {

constexpr int kBusTimeoutMs = 2000;

// The session bus address, without X11 autolaunch: the environment, else the user bus.
std::string session_bus_address() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path counts as unset. With /run/user/1000 the answer is
  // unix:path=/run/user/1000/bus, given only if a socket is there.
  if (!runtime || *runtime != '/') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

}  // namespace

bool secret_service_running() {
  std::string address = session_bus_address();
  if (address.empty()) return false;
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kBusTimeoutMs, nullptr, &error);
  bool owned = false;
  if (reply) {
    // GLib writes a gboolean, which is an int, so a C++ bool must not be passed here.
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

std::string password_store_switch(bool keyring) {
  return keyring ? "--password-store=gnome-libsecret" : "--password-store=basic";
}

}  // namespace tv::shell::chromium
