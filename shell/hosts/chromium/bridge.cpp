/*
 * Writes the scripts that set up the page's side of the bridge, reads the calls that come in and
 * formats their answers. The names made for one launch go into the bootstrap, and reply_expression
 * later needs the same hook name to reach the page. Text and binary calls are unpacked differently
 * but both end in read_call. A payload points into its parsed document and shares ownership of it,
 * so it stays valid after parsing returns. A refused call carries its id where one could be read.
 */
#include "shell/hosts/chromium/bridge.h"

#include <sodium.h>

#include <vector>

#include "shell/plugins.h"
#include "src/base/hex.h"

namespace tv::shell::chromium {

namespace {

// Each byte becomes two hex digits, so 8 bytes give a name of 16 digits after its prefix.
std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  return hex::encode(raw);
}

// Index 0 is the bootstrap and index 1 the OS values. A table that is too short gives an empty
// script, for which call_with produces no source at all.
std::string_view script(const AssetTable& table, std::size_t index) {
  return index < table.global_scripts.size() ? table.global_scripts[index] : std::string_view{};
}

// Called as an expression: the script is a function the host applies to its settings.
std::string call_with(std::string_view fn, std::string_view argument_json) {
  // Trailing semicolons and blanks are removed first, because a ";" before the "(" would end the
  // statement and the function would never be called. "(f);" with the argument {} becomes
  // "(f)({});".
  if (fn.empty()) return {};
  std::string out(fn);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == ';')) out.pop_back();
  out += "(";
  out += argument_json;
  out += ");\n";
  return out;
}

// The payload keeps a plain pointer to this value when a call brings none, so it has to be static
// and outlive every call.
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
  // At most 19 digits are read, since the largest such number still fits in 64 bits. A twentieth
  // digit then stands where the comma should be, and the id is refused instead of wrapping around.
  for (; n < text.size() && n < kHead.size() + 19 && text[n] >= '0' && text[n] <= '9'; ++n) {
    id = id * 10 + static_cast<std::uint64_t>(text[n] - '0');
  }
  if (n == kHead.size() || n >= text.size() || text[n] != ',') return std::nullopt;
  return id;
}

namespace {

std::uint32_t read_le32(std::string_view s, std::size_t at) {
  // The cast through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise be sign-extended and set the upper bits as well. The caller must have checked that
  // four bytes exist at this position.
  auto b = [&](std::size_t n) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + n])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The lowest byte comes first: 258 is written as the bytes 2, 1, 0, 0.
std::string le32(std::size_t v) {
  std::string out(4, '\0');
  for (int n = 0; n < 4; ++n) out[static_cast<std::size_t>(n)] = static_cast<char>((v >> (8 * n)) & 0xFF);
  return out;
}

// Reads the call of a parsed document; the document is the payload's.
std::expected<BridgeCall, BadCall> read_call(std::shared_ptr<const json::Document> doc) {
  const json::Value& root = doc->root();
  const json::Value* id = root.is_object() ? root.find("id") : nullptr;
  // Without an unsigned id there is nothing to address an answer to, so this refusal has none. The
  // later one for a bad cmd passes the id on.
  if (!id || id->kind != json::Kind::Number || id->num != json::NumKind::Unsigned) {
    return std::unexpected(BadCall{std::nullopt, "malformed call: no id"});
  }
  const json::Value* cmd = root.find("cmd");
  if (!cmd || cmd->kind != json::Kind::String || cmd->raw) {
    return std::unexpected(BadCall{id->u, "malformed call: expected {\"id\",\"cmd\",\"payload\"}"});
  }
  BridgeCall call;
  call.id = id->u;
  call.cmd = std::string(cmd->str);
  // This points into the document, not to a copy. Handing doc to the payload below moves only the
  // shared pointer, so the value stays where it is.
  call.payload.value = root.find("payload");
  if (!call.payload.value) call.payload.value = &empty_object();
  call.payload.doc = std::move(doc);
  return call;
}

}  // namespace

std::expected<BridgeCall, BadCall> parse_call(std::string text) {
  std::string error;
  // The hint must be taken before the text is moved into the parser; afterwards text no longer
  // holds the call.
  auto id_hint = leading_id(text);
  auto doc = json::parse(std::move(text), &error);
  if (!doc) return std::unexpected(BadCall{id_hint, "malformed call: " + error});
  return read_call(std::move(doc));
}

std::expected<BridgeCall, BadCall> parse_binary_call(std::string message) {
  // The message moves into shared ownership first, because the head and the parts are views into
  // it and must not outlive it.
  auto owner = std::make_shared<const std::string>(std::move(message));
  std::string_view m = *owner;
  // The size test comes first so that the subtraction cannot wrap. The length is then compared
  // with what is left: a message of 10 bytes may announce at most 6 bytes of JSON.
  if (m.size() < 4 || read_le32(m, 0) > m.size() - 4) {
    return std::unexpected(BadCall{std::nullopt, "malformed call: no head"});
  }
  std::string_view text = m.substr(4, read_le32(m, 0));
  auto id_hint = leading_id(text);
  std::vector<std::string_view> parts;
  // Each round reads one length and its bytes and must land exactly on the end. With 20 bytes of
  // JSON the first part starts at 24, and if it holds 3 bytes the next starts at 31.
  for (std::size_t at = 4 + text.size(); at < m.size();) {
    if (m.size() - at < 4 || read_le32(m, at) > m.size() - at - 4) {
      return std::unexpected(BadCall{id_hint, "malformed call: bad part"});
    }
    parts.push_back(m.substr(at + 4, read_le32(m, at)));
    at += 4 + parts.back().size();
  }
  auto doc = std::make_shared<json::Document>();
  if (auto e = json::parse_into(*doc, std::string(text))) {
    return std::unexpected(BadCall{id_hint, "malformed call: " + *e});
  }
  if (auto e = json::attach_parts(*doc, owner, parts)) {
    return std::unexpected(BadCall{id_hint, "malformed call: " + *e});
  }
  auto call = read_call(std::move(doc));
  if (call) call->payload.binary = true;
  return call;
}

// The hook "h" and id 7 give globalThis["h"](7,true,...) on success. The reply's JSON is inserted
// as it stands, so it must already be one complete value.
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

// Leaves the object open after "ok": or "err":, so the reply's JSON and kSocketReplyTail must
// follow it.
std::string socket_reply_head(std::uint64_t id, const Reply& r) {
  return "{\"id\":" + std::to_string(id) + (r.ok ? ",\"ok\":" : ",\"err\":");
}

std::string socket_reply(std::uint64_t id, const Reply& r) {
  return socket_reply_head(id, r) + r.json + std::string(kSocketReplyTail);
}

std::vector<std::string> socket_binary_reply(std::uint64_t id, Reply r) {
  std::string head = socket_reply_head(id, r) + r.json + std::string(kSocketReplyTail);
  std::vector<std::string> pieces;
  // Each text or part takes two pieces, its length and its bytes, so a reply with two parts makes
  // six.
  pieces.reserve(2 + 2 * r.parts.size());
  // The length has to be taken before the next line moves head away.
  pieces.push_back(le32(head.size()));
  pieces.push_back(std::move(head));
  for (auto& part : r.parts) {
    pieces.push_back(le32(part.size()));
    pieces.push_back(std::move(part));
  }
  return pieces;
}

}  // namespace tv::shell::chromium
