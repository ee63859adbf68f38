// The SSH payloads sealed for the peer: SSHC carries the connect settings, SSHD one
// command line, SSHE the end of the session. Compact JSON, keys in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::wire {

struct SshConnectConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_type;
  // Absent values leave their key out; the object never holds null.
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> host_fingerprint;
};

struct SshCommand {
  std::string cmd;
};

// {"host":…,"port":…,"username":…,"auth_type":…[,"password":…][,"private_key":…][,"host_fingerprint":…]}
std::string serialize(const SshConnectConfig& config);

// {"cmd":…}
std::string serialize(const SshCommand& command);

// The whole SSHE payload.
inline constexpr std::string_view kSshEndPayload = "{}";

}  // namespace tv::wire
