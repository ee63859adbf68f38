#include "shell/hosts/chromium/bridge.h"

#include <sodium.h>

#include <vector>

#include "shell/plugins.h"
#include "src/base/hex.h"

namespace tv::shell::chromium {

namespace {

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  return hex::encode(raw);
}

std::string_view script(const AssetTable& table, std::size_t index) {
  return index < table.global_scripts.size() ? table.global_scripts[index] : std::string_view{};
}

// Called as an expression: the script is a function the host applies to its settings.
std::string call_with(std::string_view fn, std::string_view argument_json) {
  if (fn.empty()) return {};
  std::string out(fn);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == ';')) out.pop_back();
  out += "(";
  out += argument_json;
  out += ");\n";
  return out;
}

const json::Value& empty_object() {
  static const json::Value v = [] {
    json::Value o;
    o.kind = json::Kind::Object;
    return o;
  }();
  return v;
}

}  // namespace

BridgeConfig make_bridge_config(std::string origin) {
  if (sodium_init() < 0) {
    // sodium_init only fails when no random source exists; nothing below would work either.
  }
  BridgeConfig c;
  c.binding = "__tv_b" + random_hex(8);
  c.reply = "__tv_r" + random_hex(8);
  c.origin = std::move(origin);
  return c;
}

std::string bootstrap_source(const AssetTable& table, const BridgeConfig& c) {
  json::Writer w;
  w.begin_object();
  w.key("binding");
  w.string(c.binding);
  w.key("reply");
  w.string(c.reply);
  w.key("origin");
  w.string(c.origin);
  w.key("socket");
  if (c.socket.empty()) w.null();
  else w.string(c.socket);
  w.end_object();
  return call_with(script(table, 0), w.str());
}

std::string os_source(const AssetTable& table) { return call_with(script(table, 1), os_values_json()); }

std::optional<std::uint64_t> leading_id(std::string_view text) {
  static constexpr std::string_view kHead = "{\"id\":";
  if (text.substr(0, kHead.size()) != kHead) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t n = kHead.size();
  for (; n < text.size() && n < kHead.size() + 19 && text[n] >= '0' && text[n] <= '9'; ++n) {
    id = id * 10 + static_cast<std::uint64_t>(text[n] - '0');
  }
  if (n == kHead.size() || n >= text.size() || text[n] != ',') return std::nullopt;
  return id;
}

std::expected<BridgeCall, BadCall> parse_call(std::string text) {
  std::string error;
  auto id_hint = leading_id(text);
  auto doc = json::parse(std::move(text), &error);
  if (!doc) return std::unexpected(BadCall{id_hint, "malformed call: " + error});
  const json::Value& root = doc->root();
  const json::Value* id = root.is_object() ? root.find("id") : nullptr;
  if (!id || id->kind != json::Kind::Number || id->num != json::NumKind::Unsigned) {
    return std::unexpected(BadCall{std::nullopt, "malformed call: no id"});
  }
  const json::Value* cmd = root.find("cmd");
  if (!cmd || cmd->kind != json::Kind::String) {
    return std::unexpected(BadCall{id->u, "malformed call: expected {\"id\",\"cmd\",\"payload\"}"});
  }
  BridgeCall call;
  call.id = id->u;
  call.cmd = std::string(cmd->str);
  call.payload.value = root.find("payload");
  if (!call.payload.value) call.payload.value = &empty_object();
  call.payload.doc = std::move(doc);
  return call;
}

std::string reply_expression(std::string_view hook, std::uint64_t id, const Reply& r) {
  std::string out;
  out.reserve(r.json.size() + hook.size() + 40);
  out += "globalThis[";
  out += json::quote(hook);
  out += "](";
  out += std::to_string(id);
  out += r.ok ? ",true," : ",false,";
  out += r.json;
  out += ")";
  return out;
}

std::string socket_reply_head(std::uint64_t id, const Reply& r) {
  return "{\"id\":" + std::to_string(id) + (r.ok ? ",\"ok\":" : ",\"err\":");
}

std::string socket_reply(std::uint64_t id, const Reply& r) {
  return socket_reply_head(id, r) + r.json + std::string(kSocketReplyTail);
}

}  // namespace tv::shell::chromium
