#include "terminal.h"

#include <utility>

namespace tv {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead`, or 0 for a continuation byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point of the sequence `s`, or a value that is no white space when it is malformed.
char32_t decode(std::string_view s) {
  auto b = [&](std::size_t n) { return static_cast<char32_t>(static_cast<unsigned char>(s[n])); };
  constexpr char32_t kNone = 0x110000;
  for (std::size_t n = 1; n < s.size(); ++n) {
    if ((b(n) & 0xC0) != 0x80) return kNone;
  }
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return kNone;
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = sequence_length(static_cast<unsigned char>(text.front()));
    if (n == 0 || n > text.size() || !is_white_space(decode(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the lead byte of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = sequence_length(static_cast<unsigned char>(text[start]));
    if (n != text.size() - start || !is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(n);
  }
  return text;
}

std::expected<wire::SshConnectConfig, std::string> ssh_connect_config(const SshConnectArgs& args) {
  if (args.host.empty()) return std::unexpected("host is required");
  if (args.username.empty()) return std::unexpected("username is required");
  if (args.authType == "password" && !args.password) return std::unexpected("password is required for password auth");
  if (args.authType == "key" && !args.privateKey) return std::unexpected("private_key is required for key auth");

  std::optional<std::string> fingerprint;
  if (args.hostFingerprint) {
    std::string_view trimmed = trim_white_space(*args.hostFingerprint);
    if (!trimmed.empty()) fingerprint = std::string(trimmed);
  }
  return wire::SshConnectConfig{.host = args.host,
                                .port = args.port,
                                .username = args.username,
                                .auth_type = args.authType,
                                .password = args.password,
                                .private_key = args.privateKey,
                                .host_fingerprint = std::move(fingerprint)};
}

bool TerminalStore::insert(const std::string& session_id, SshSession session) {
  auto lock = state_.lock();
  if (!lock) return false;
  (*lock)->insert_or_assign(session_id, std::move(session));
  return true;
}

bool TerminalStore::connected(const std::string& session_id) {
  auto lock = state_.lock();
  if (!lock) return false;
  auto it = (*lock)->find(session_id);
  return it != (*lock)->end() && it->second.connected;
}

void TerminalStore::remove(const std::string& session_id) {
  auto lock = state_.lock();
  if (lock) (*lock)->erase(session_id);
}

std::size_t TerminalStore::size() {
  auto lock = state_.lock();
  return lock ? (*lock)->size() : 0;
}

std::span<const CommandSpec> terminal_commands() { return {}; }

}  // namespace tv
