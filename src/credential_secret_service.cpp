// Credential entries as items of the freedesktop Secret Service, through libsecret.
#include <libsecret/secret.h>

#include "src/base/log.h"
#include "src/base/utf8.h"
#include "src/secure_store.h"

namespace tv {

namespace {

// The static local gives libsecret a pointer that stays valid for the whole process. An item is
// identified by its service and account attributes, and the entry with a null name ends the list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.orvanta.mobile.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// D-Bus texts end at NUL, so such a key would name another entry.
constexpr std::int64_t kKeyNotRepresentable = G_IO_ERROR_INVALID_ARGUMENT;

// Logs the failure (never a value) and maps it to its status code.
CredentialError failure(std::string_view op, std::string_view key, GError* error) {
  // A store can fail without setting an error, so a null pointer falls back to G_IO_ERROR_FAILED.
  std::int64_t code = error ? error->code : G_IO_ERROR_FAILED;
  std::string line = "[secure_store] " + std::string(op) + " failed key=" + log::text(key) +
                     " code=" + std::to_string(code);
  // This function takes ownership of the error and frees it, so callers must not touch it
  // afterwards. The code was copied out above for the same reason.
  if (error) {
    line += " domain=" + std::string(g_quark_to_string(error->domain)) + " message=" + log::text(error->message);
    g_error_free(error);
  }
  log::err(line);
  return CredentialError::with_status(code);
}

// Attributes are passed as C strings: the key "a\0b" would arrive as "a" and read or overwrite
// that entry.
bool representable(std::string_view key) { return key.find('\0') == std::string_view::npos; }

// Maps each key to one item whose account attribute is the key and whose service attribute is
// fixed at construction. The calls are synchronous, so the calling thread blocks until the secret
// service answers.
class SecretServiceCredentials final : public CredentialBackend {
 public:
  explicit SecretServiceCredentials(std::string service) : service_(std::move(service)) {}

  std::expected<std::optional<std::string>, CredentialError> get(std::string_view key) override {
    if (!representable(key)) return std::unexpected(CredentialError::with_status(kKeyNotRepresentable));
    const std::string account(key);
    GError* error = nullptr;
    // There are three outcomes: an error, null without an error when no item matches, or a value
    // that this method must unref. The attribute pairs are variadic and need the closing nullptr.
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (error) return std::unexpected(failure("read", key, error));
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The copy must come before the unref, because data belongs to the value. Passing the length
    // keeps NUL bytes inside the secret.
    std::string text(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    if (!utf8::valid(text)) return std::unexpected(CredentialError::invalid_text());
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, CredentialError> set(std::string_view key, std::string_view value) override {
    if (!representable(key)) return std::unexpected(CredentialError::with_status(kKeyNotRepresentable));
    const std::string account(key);
    const std::string label = "Telvane: " + account;
    // An empty string_view may have a null data pointer, so "" stands in for it. The explicit
    // length means the value needs no terminating NUL.
    SecretValue* secret = secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    // Storing under the same attributes replaces the existing item.
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                        nullptr, &error, "service", service_.c_str(), "account",
                                                        account.c_str(), nullptr);
    // Released before the result is checked, so the success and failure paths both free it.
    secret_value_unref(secret);
    // A false result with no error is still a failure, and failure() accepts the null pointer.
    if (error || !stored) return std::unexpected(failure("write", key, error));
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view key) override {
    if (!representable(key)) return std::unexpected(CredentialError::with_status(kKeyNotRepresentable));
    const std::string account(key);
    GError* error = nullptr;
    // FALSE without an error: there was no such item.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                               nullptr);
    // Only an error counts as failure, so deleting a missing entry succeeds.
    if (error) return std::unexpected(failure("delete", key, error));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_credentials(std::string service) {
  return std::make_unique<SecretServiceCredentials>(std::move(service));
}

}  // namespace tv
