/*
 * Validates and converts command arguments without touching a session. The decoders return an
 * E2eResult, so a command can stop with a ready error, while event_kind reports failure through
 * its error string. None of these functions keeps state between calls.
 */
#include "e2e_checks.h"

#include <cstring>

#include "base64.h"
#include "json.h"

namespace tv::e2e {

namespace {

// Returns -1 for a non-digit, which the caller tests before combining the two halves.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unicode White_Space.
bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Limits what reaches the log to 32 ASCII letters, digits, '_' or '-', so a key cannot bring in
// spaces or line breaks.
bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

E2eResult<crypto::Bytes32> decode_public_key_hex(std::string_view hex) {
  // The exact length also keeps the loop's highest index, 2 * 31 + 1 = 63, in range.
  if (hex.size() != 64) return std::unexpected(E2eError::invalid_hex("expected 64 chars, got " + std::to_string(hex.size())));
  crypto::Bytes32 out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(hex[2 * i]);
    int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(E2eError::invalid_hex("non-hex char"));
    // "a3" gives hi = 10 and lo = 3, so (10 << 4) | 3 = 0xA3.
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

E2eResult<bool> parse_role(std::string_view role) {
  if (role == "controller") return true;
  if (role == "controlled") return false;
  return std::unexpected(E2eError::crypto("role must be controller or controlled"));
}

bool is_blank(std::string_view text) {
  // The text is valid UTF-8 (it came through the JSON reader).
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = s[i];
    // The lead byte gives the sequence length. C2 A0 has n = 2: 0xC2 & 0x1F = 2, then (2 << 6) |
    // 0x20 = 0xA0, a no-break space, which counts as blank.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    // A cut-off sequence counts as not blank, and the test keeps the inner loop within the text.
    if (i + n > text.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
    if (!is_space(cp)) return false;
    i += n;
  }
  return true;
}

E2eResult<void> decode_b64(std::string_view text, std::vector<std::uint8_t>& out, std::size_t offset) {
  if (!base64::decode_at(text, out, offset, nullptr)) return std::unexpected(E2eError::of(E2eError::Kind::InvalidBase64));
  return {};
}

// The error string is written only on failure, so the caller must pass it in empty and test it
// rather than the result.
std::string event_kind(std::string_view event_json, std::string* error) {
  json::Document doc;
  std::size_t where = 0;
  if (auto e = json::parse_view_into(doc, event_json, &where)) {
    *error = *e + " at " + json::position_text(event_json, where);
    return {};
  }
  const json::Value& root = doc.root();
  if (!root.is_object()) {
    *error = "input event must be a JSON object";
    return {};
  }
  // {"tap":{}} gives "tap", {} gives "none" and two keys give "mixed". A single key that is not a
  // plain name gives "other".
  if (root.keys.size() == 1) return plain_name(root.keys[0]) ? std::string(root.keys[0]) : "other";
  return root.keys.empty() ? "none" : "mixed";
}

}  // namespace tv::e2e
