/*
 * Answers three commands that read, write and delete a text entry in the credential store held by
 * Env. Each handler refuses an empty key before it reaches the store, then turns the result into a
 * reply. A null store pointer yields an ordinary error value, so it takes the same failure path as
 * an error from the store itself.
 */
#include "src/secure_store.h"

#include "src/env.h"

namespace tv {

namespace {

constexpr std::string_view kEmptyKey = "secure store key cannot be empty";
// No Env::credentials: reported like a store that cannot be reached.
constexpr std::int64_t kNoBackend = -1;

// Templated because reading yields a value and the other operations may not; only the error is
// used, so `r` must hold one. Without a store, a read reports "secure store read failed: status
// -1".
template <class T>
Reply failed(std::string_view what, const std::expected<T, CredentialError>& r) {
  return Reply::failure("secure store " + std::string(what) + " failed: " + to_string(r.error()));
}

Reply cmd_secure_store_get(const Input& in, Env& env) {
  TV_READ(key, in.key<std::string>("key"));
  if (key.empty()) return Reply::failure(kEmptyKey);
  // The pointer is tested before the call, and both branches end up as the same expected type.
  auto r = env.credentials ? env.credentials->get(key)
                           : std::unexpected(CredentialError::with_status(kNoBackend));
  if (!r) return failed("read", r);
  return ok(*r);
}

Reply cmd_secure_store_set(const Input& in, Env& env) {
  TV_READ(key, in.key<std::string>("key"));
  TV_READ(value, in.key<std::string>("value"));
  if (key.empty()) return Reply::failure(kEmptyKey);
  auto r = env.credentials ? env.credentials->set(key, value)
                           : std::unexpected(CredentialError::with_status(kNoBackend));
  if (!r) return failed("write", r);
  // There is no value to return, so the reply body is the JSON literal null.
  return Reply::success("null");
}

Reply cmd_secure_store_delete(const Input& in, Env& env) {
  TV_READ(key, in.key<std::string>("key"));
  if (key.empty()) return Reply::failure(kEmptyKey);
  auto r = env.credentials ? env.credentials->remove(key)
                           : std::unexpected(CredentialError::with_status(kNoBackend));
  if (!r) return failed("delete", r);
  return Reply::success("null");
}

constexpr CommandSpec kCommands[] = {
    {"secure_store_get", Mode::Sync, cmd_secure_store_get},
    {"secure_store_set", Mode::Sync, cmd_secure_store_set},
    {"secure_store_delete", Mode::Sync, cmd_secure_store_delete},
};

}  // namespace

// The status number is used only for the Status kind, which leaves the switch and is formatted
// below; invalid text has a fixed wording.
std::string to_string(const CredentialError& e) {
  switch (e.kind) {
    case CredentialError::Kind::InvalidText:
      return "invalid text";
    case CredentialError::Kind::Status:
      break;
  }
  return "status " + std::to_string(e.status);
}

std::span<const CommandSpec> secure_store_commands() { return kCommands; }

}  // namespace tv
