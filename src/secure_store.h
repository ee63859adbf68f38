// The credential-store commands and the platform credential store behind them:
// one entry per key, values are texts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/command.h"

namespace tv {

// Why a credential operation failed; to_string is the text after "secure store ... failed: ".
struct CredentialError {
  enum class Kind : std::uint8_t { InvalidText, Status };
  Kind kind = Kind::Status;
  std::int64_t status = 0;

  static CredentialError invalid_text() { return {Kind::InvalidText, 0}; }
  static CredentialError with_status(std::int64_t s) { return {Kind::Status, s}; }
};

std::string to_string(const CredentialError& e);

// One platform store of credential entries. Callers pass non-empty keys. Calls may come
// from any thread; two calls for one key take effect in the order they are made.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // The entry's value, or none when there is no entry.
  virtual std::expected<std::optional<std::string>, CredentialError> get(std::string_view key) = 0;
  // Creates the entry or replaces its value.
  virtual std::expected<void, CredentialError> set(std::string_view key, std::string_view value) = 0;
  // Removing a missing entry succeeds.
  virtual std::expected<void, CredentialError> remove(std::string_view key) = 0;
};

// Entries in process memory: the stdio host and tests.
std::unique_ptr<CredentialBackend> make_memory_credentials();

// The freedesktop Secret Service (libsecret): one item per key in the default collection,
// with the attributes service = `service` and account = the key.
std::unique_ptr<CredentialBackend> make_secret_service_credentials(std::string service);

// The service attribute of this application's items.
inline constexpr std::string_view kCredentialService = "com.orvanta.mobile";

std::span<const CommandSpec> secure_store_commands();

}  // namespace tv
