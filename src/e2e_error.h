// The end-to-end module's error; its display text is what the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tv {

struct E2eError {
  enum class Kind : std::uint8_t {
    SessionNotFound,  // detail: the session id as passed
    AlreadyDerived,
    NotYetDerived,
    InvalidHex,  // detail
    KexFailed,   // detail: the key exchange's text
    Crypto,      // detail
    InvalidBase64,
    LockPoisoned,
  };
  Kind kind;
  std::string detail;

  static E2eError session_not_found(std::string_view id) { return {Kind::SessionNotFound, std::string(id)}; }
  static E2eError crypto(std::string_view text) { return {Kind::Crypto, std::string(text)}; }
  static E2eError invalid_hex(std::string_view text) { return {Kind::InvalidHex, std::string(text)}; }
  static E2eError kex_failed(std::string_view text) { return {Kind::KexFailed, std::string(text)}; }
  static E2eError of(Kind k) { return {k, {}}; }
};

std::string to_string(const E2eError& e);

template <class T>
using E2eResult = std::expected<T, E2eError>;

}  // namespace tv
