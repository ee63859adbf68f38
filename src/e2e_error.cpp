/*
 * Builds the display text for each error kind, adding the detail only for kinds whose text has a
 * place for it.
 */
#include "src/e2e_error.h"

namespace tv {

std::string to_string(const E2eError& e) {
  using K = E2eError::Kind;
  switch (e.kind) {
    case K::SessionNotFound: return "session not found: " + e.detail;
    case K::AlreadyDerived: return "kex already derived";
    case K::NotYetDerived: return "kex not yet derived (call e2e_kex_derive first)";
    case K::InvalidHex: return "invalid hex: " + e.detail;
    case K::KexFailed: return "kex failed: " + e.detail;
    case K::Crypto: return "crypto: " + e.detail;
    case K::InvalidBase64: return "invalid base64";
    case K::LockPoisoned: return "internal lock poisoned";
  }
  // Reached only by a value outside the enumeration; every listed kind returns above.
  return "internal lock poisoned";
}

}  // namespace tv
