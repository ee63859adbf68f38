/*
 * Writes the SSH connect settings and a command line as JSON objects. Keys appear in the order of
 * the calls, so moving a line changes the payload.
 */
#include "apps/shared/src/ssh_payloads.h"

#include "src/base/json.h"

namespace tv::wire {

std::string serialize(const SshConnectConfig& config) {
  json::Writer w;
  w.begin_object();
  w.key("host");
  w.string(config.host);
  w.key("port");
  w.u64(config.port);
  w.key("username");
  w.string(config.username);
  w.key("auth_type");
  w.string(config.auth_type);
  // Key and value are written together or not at all. A present but empty string still counts as a
  // value and keeps its key.
  auto optional = [&w](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    w.key(key);
    w.string(*value);
  };
  optional("password", config.password);
  optional("private_key", config.private_key);
  optional("host_fingerprint", config.host_fingerprint);
  w.end_object();
  return w.take();
}

std::string serialize(const SshCommand& command) {
  json::Writer w;
  w.begin_object();
  w.key("cmd");
  w.string(command.cmd);
  w.end_object();
  return w.take();
}

}  // namespace tv::wire
