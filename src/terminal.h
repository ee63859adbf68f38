// Terminal relay: the SSH session runs on the peer's agent; this side only seals
// its connect settings, command lines and end for the peer, and remembers which
// end-to-end sessions have a connected terminal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "apps/shared/src/ssh_payloads.h"
#include "src/base/record.h"
#include "src/command.h"
#include "src/e2e_error.h"
#include "src/store.h"

namespace tv {

class SessionStore;

struct SshConnectArgs {
  std::string sessionId;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string authType;
  std::optional<std::string> password;
  std::optional<std::string> privateKey;
  std::optional<std::string> hostFingerprint;

  static constexpr std::string_view kName = "SshConnectArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &SshConnectArgs::sessionId),
                      field("host", &SshConnectArgs::host),
                      field("port", &SshConnectArgs::port),
                      field("username", &SshConnectArgs::username),
                      field("authType", &SshConnectArgs::authType),
                      field("password", &SshConnectArgs::password),
                      field("privateKey", &SshConnectArgs::privateKey),
                      field("hostFingerprint", &SshConnectArgs::hostFingerprint)};
  }
};

struct SshCommandArgs {
  std::string sessionId;
  std::string cmd;

  static constexpr std::string_view kName = "SshCommandArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &SshCommandArgs::sessionId), field("cmd", &SshCommandArgs::cmd)};
  }
};

struct SshDisconnectArgs {
  std::string sessionId;

  static constexpr std::string_view kName = "SshDisconnectArgs";
  static auto fields() { return std::tuple{field("sessionId", &SshDisconnectArgs::sessionId)}; }
};

struct SshConnectResponse {
  std::string sshSessionId;
  std::string connectWireB64;

  static constexpr std::string_view kName = "SshConnectResponse";
  static auto fields() {
    return std::tuple{field("sshSessionId", &SshConnectResponse::sshSessionId),
                      field("connectWireB64", &SshConnectResponse::connectWireB64)};
  }
};

// One connected terminal. Credentials are never kept here.
struct SshSession {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_type;
  std::optional<std::string> host_fingerprint;
  bool connected = true;
};

// The connect settings for the peer, or the detail of the first failed check
// (host, user name, then the credential that the authentication type needs).
std::expected<wire::SshConnectConfig, std::string> ssh_connect_config(const SshConnectArgs& args);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// The managed store of terminals, one per end-to-end session id.
class TerminalStore {
 public:
  // Replaces any entry of the id; false when the lock is poisoned.
  [[nodiscard]] bool insert(const std::string& session_id, SshSession session);
  // False for no entry, or a poisoned lock.
  bool connected(const std::string& session_id);
  // Removes the entry if there is one; a poisoned lock removes nothing.
  void remove(const std::string& session_id);
  std::size_t size();

  void TEST_poison() { state_.TEST_poison(); }

 private:
  Guarded<std::map<std::string, SshSession, std::less<>>> state_;
};

// The three operations behind the commands. Each seals through the session store
// and touches the terminal store only before (command) or after (connect,
// disconnect) sealing, never both locks at once.
E2eResult<SshConnectResponse> ssh_connect(SessionStore& sessions, TerminalStore& terminals,
                                          const SshConnectArgs& args);
E2eResult<std::string> ssh_command(SessionStore& sessions, TerminalStore& terminals, const SshCommandArgs& args);
E2eResult<std::string> ssh_disconnect(SessionStore& sessions, TerminalStore& terminals,
                                      const SshDisconnectArgs& args);

std::span<const CommandSpec> terminal_commands();

}  // namespace tv
