/*
 * Settles the data folder once, when the application object is built, and then routes each page
 * call by the shape of its name. A dotted name passes the grant check and goes to the plugin named
 * before the dot; any other name goes to the application's handler. The launch options are one
 * process-wide object, so they must be filled in before the constructor reads them.
 */
#include "app.h"

#include <cstdlib>

namespace tv::shell {

LaunchOptions& launch_options() {
  static LaunchOptions o;
  return o;
}

std::expected<std::string, std::string> default_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is skipped, not resolved against the working directory, and HOME is
  // tried next.
  if (xdg && *xdg == '/') return std::string(xdg) + "/" + identifier;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/share/" + identifier;
  // Never a shared place such as /tmp: others could read or plant what the application keeps.
  return std::unexpected(std::string("no data folder: HOME is not set (set HOME or XDG_DATA_HOME, or pass --data-dir=DIR)"));
}

App::App(AppContext context, std::vector<std::shared_ptr<Plugin>> plugins,
         std::vector<std::pair<std::type_index, std::shared_ptr<void>>> stores, InvokeHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      stores_(std::move(stores)),
      handler_(std::move(handler)) {
  if (!launch_options().data_dir.empty()) {
    data_dir_ = launch_options().data_dir;
  } else if (auto d = default_data_dir(context_.config.identifier); d) {
    data_dir_ = std::move(*d);
  } else {
    // Construction still succeeds; data_dir_ stays empty and the text waits for whoever needs the
    // folder.
    data_dir_error_ = d.error();
  }
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_allowed_text(std::string_view name) { return std::string(name) + " not allowed"; }

void App::invoke(std::string_view window, bool remote_origin, std::string name, Payload payload,
                 Resolver resolver) {
  auto dot = name.find('.');
  if (dot != std::string::npos) {
    // The check runs before the plugin search, so a refused name gets the same answer whether or
    // not a plugin has it.
    if (!context_.grants.allowed(name, window, remote_origin)) {
      resolver(Reply::failure(not_allowed_text(name)));
      return;
    }
    // The first dot splits: "a.b.c" gives module "a" and command "b.c". Both views point into
    // `name`, so they end with this call.
    std::string_view module = std::string_view(name).substr(0, dot);
    std::string_view command = std::string_view(name).substr(dot + 1);
    for (auto& p : plugins_) {
      if (p->name() == module) {
        if (p->handle(*this, command, payload, resolver)) return;
        break;
      }
    }
    resolver(Reply::failure(not_found_text(name)));
    return;
  }
  // `name` and `resolver` are copied, not moved, because the refusal below still needs them when
  // the handler declines.
  CommandCall call{name, std::move(payload), resolver};
  if (!handler_ || !handler_(call)) resolver(Reply::failure(not_found_text(name)));
}

}  // namespace tv::shell
