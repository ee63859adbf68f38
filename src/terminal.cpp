/*
 * Turns the three terminal commands into sealed wire records for the peer and keeps the store of
 * connected terminals in step with them. Each command reads its arguments, calls the matching
 * ssh_* function and wraps the result as a reply. Connect checks the settings, serializes and
 * seals them, then records the session; command lines are sealed only while that entry exists, and
 * disconnect drops it after sealing the end record. An entry therefore means that a connect record
 * was sealed here, not that the peer has answered.
 */
#include "terminal.h"

#include <sodium.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "e2e.h"
#include "env.h"
#include "log.h"

namespace tv {

namespace {

bool is_white_space(char32_t c) {
  // The Unicode White_Space set. U+200B (zero width space) is outside it, so it survives trimming.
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
  // One past the last code point, U+10FFFF, so is_white_space cannot match it.
  constexpr char32_t kNone = 0x110000;
  for (std::size_t n = 1; n < s.size(); ++n) {
    if ((b(n) & 0xC0) != 0x80) return kNone;
  }
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Four-byte sequences land here too: the white space set ends at U+3000, which takes three
    // bytes (E3 80 80 gives 0x3 << 12).
    default: return kNone;
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = sequence_length(static_cast<unsigned char>(text.front()));
    // A stray continuation byte, or a sequence cut off by the end of the text, stops the loop, so
    // malformed bytes are kept.
    if (n == 0 || n > text.size() || !is_white_space(decode(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the lead byte of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = sequence_length(static_cast<unsigned char>(text[start]));
    // The lead byte must account for exactly the bytes up to the end. For C2 A0, start is at C2
    // and n is 2, so U+00A0 goes; for a lone A0, n is 0 and the loop ends.
    if (n != text.size() - start || !is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(n);
  }
  return text;
}

std::expected<wire::SshConnectConfig, std::string> ssh_connect_config(const SshConnectArgs& args) {
  if (args.host.empty()) return std::unexpected("host is required");
  if (args.username.empty()) return std::unexpected("username is required");
  // Tests for presence, not content: an empty password passes. An authType other than these two
  // passes without a credential.
  if (args.authType == "password" && !args.password) return std::unexpected("password is required for password auth");
  if (args.authType == "key" && !args.privateKey) return std::unexpected("private_key is required for key auth");

  std::optional<std::string> fingerprint;
  if (args.hostFingerprint) {
    std::string_view trimmed = trim_white_space(*args.hostFingerprint);
    // A blank fingerprint is sent as none: "  " leaves it unset, " ab " becomes "ab".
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
  // The lock is held until the return, which keeps the iterator valid against an erase from
  // another thread.
  return it != (*lock)->end() && it->second.connected;
}

void TerminalStore::remove(const std::string& session_id) {
  auto lock = state_.lock();
  if (lock) (*lock)->erase(session_id);
}

std::size_t TerminalStore::size() {
  auto lock = state_.lock();
  // Zero also stands for a poisoned lock.
  return lock ? (*lock)->size() : 0;
}

namespace {

constexpr std::string_view kNotConnected = "SSH session not connected";

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Overwrites texts that held credentials or typed commands once they are sealed.
class Wipe {
 public:
  // Keeps pointers only: the strings must outlive this object and must not reallocate meanwhile,
  // or the buffer they leave keeps its contents.
  explicit Wipe(std::initializer_list<std::string*> texts) : texts_(texts) {}
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;
  ~Wipe() {
    for (std::string* t : texts_) {
      // A plain memset just before the string dies could be optimized away; sodium_memzero is not.
      if (t) sodium_memzero(t->data(), t->size());
    }
  }

 private:
  std::vector<std::string*> texts_;
};

// Null for an absent text, which Wipe skips.
std::string* held(std::optional<std::string>& s) { return s ? &*s : nullptr; }

}  // namespace

E2eResult<SshConnectResponse> ssh_connect(SessionStore& sessions, TerminalStore& terminals,
                                          const SshConnectArgs& args) {
  log::out("[Terminal] ssh_connect session=" + log::text(args.sessionId));
  auto config = ssh_connect_config(args);
  if (!config) return std::unexpected(E2eError::crypto(config.error()));
  std::string payload = wire::serialize(*config);
  // Declared after config and payload, so it is destroyed before them, on each return path below.
  Wipe wipe{&payload, held(config->password), held(config->private_key)};

  auto sealed = encrypt_ssh_record(sessions, args.sessionId, wire::kSshConnect, bytes(payload));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  SshSession entry{.host = config->host,
                   .port = config->port,
                   .username = config->username,
                   .auth_type = config->auth_type,
                   .host_fingerprint = config->host_fingerprint,
                   .connected = true};
  // With a poisoned store the sealed record is dropped and the caller gets only the error.
  if (!terminals.insert(args.sessionId, std::move(entry))) {
    return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  }
  log::out("[Terminal] ssh_connect done session=" + log::text(args.sessionId));
  return SshConnectResponse{.sshSessionId = args.sessionId, .connectWireB64 = std::move(*sealed)};
}

E2eResult<std::string> ssh_command(SessionStore& sessions, TerminalStore& terminals, const SshCommandArgs& args) {
  // The command text may hold a secret: the log gets its length only.
  log::out("[Terminal] ssh_command session=" + log::text(args.sessionId) + " cmd_len=" + std::to_string(args.cmd.size()));
  // Checked before serializing, so a refused command seals nothing.
  if (!terminals.connected(args.sessionId)) return std::unexpected(E2eError::crypto(kNotConnected));
  std::string payload = wire::serialize(wire::SshCommand{args.cmd});
  Wipe wipe{&payload};
  auto sealed = encrypt_ssh_record(sessions, args.sessionId, wire::kSshData, bytes(payload));
  if (!sealed) return sealed;
  log::out("[Terminal] ssh_command done");
  return sealed;
}

E2eResult<std::string> ssh_disconnect(SessionStore& sessions, TerminalStore& terminals,
                                      const SshDisconnectArgs& args) {
  log::out("[Terminal] ssh_disconnect session=" + log::text(args.sessionId));
  auto sealed = encrypt_ssh_record(sessions, args.sessionId, wire::kSshEnd, bytes(wire::kSshEndPayload));
  if (!sealed) return sealed;
  // Only after sealing succeeded: a failure keeps the entry, and the disconnect can be tried
  // again.
  terminals.remove(args.sessionId);
  log::out("[Terminal] ssh_disconnect done");
  return sealed;
}

namespace {

Reply cmd_connect(const Input& in, Env& env) {
  TV_READ(args, in.args<SshConnectArgs>());
  // ssh_connect wipes its own copies of the credentials; this covers the ones read into args.
  Wipe wipe{held(args.password), held(args.privateKey)};
  return reply(ssh_connect(env.sessions, env.terminal, args));
}

Reply cmd_command(const Input& in, Env& env) {
  TV_READ(args, in.args<SshCommandArgs>());
  return reply(ssh_command(env.sessions, env.terminal, args));
}

Reply cmd_disconnect(const Input& in, Env& env) {
  TV_READ(args, in.args<SshDisconnectArgs>());
  return reply(ssh_disconnect(env.sessions, env.terminal, args));
}

constexpr CommandSpec kCommands[] = {
    {"terminal_ssh_connect", Mode::Sync, cmd_connect},
    {"terminal_ssh_command", Mode::Sync, cmd_command},
    {"terminal_ssh_disconnect", Mode::Sync, cmd_disconnect},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const CommandSpec> terminal_commands() { return kCommands; }

}  // namespace tv
