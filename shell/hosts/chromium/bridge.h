// The invoke bridge between the page and the shell: the bootstrap injected
// before any page script, the call the page sends, and the answer it gets.
//
// A call is `{"id":N,"cmd":"name","payload":value}` on either path (the
// DevTools binding or the local socket). On the binding path the host answers
// with an expression evaluated in the calling context; on the socket with
// `{"id":N,"ok":value}` or `{"id":N,"err":"text"}`.
//
// The socket also takes binary calls, whose byte fields travel as bytes: a
// little-endian u32 length, the call's JSON (a byte field written as
// {"$bytes":n}), then each part n in order as a little-endian u32 length and its
// bytes. A binary call is answered in the same layout, its byte results as parts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "src/command.h"

namespace tv::shell::chromium {

struct BridgeConfig {
  std::string binding;  // the DevTools binding, removed from window by the bootstrap
  std::string reply;    // the hook the host's answers call
  std::string origin;   // the application's origin; no bridge anywhere else
  std::string socket;   // the fast path's address, empty when there is none
};

// Random names for one launch.
BridgeConfig make_bridge_config(std::string origin);

// The scripts injected into every new document: the OS values, then the bridge.
std::string bootstrap_source(const AssetTable& table, const BridgeConfig& config);
std::string os_source(const AssetTable& table);

struct BridgeCall {
  std::uint64_t id = 0;
  std::string cmd;
  Payload payload;
};

struct BadCall {
  std::optional<std::uint64_t> id;  // when one could be read, the call is answered with `message`
  std::string message;
};

// The id of a call text that starts the way the bootstrap writes it ({"id":N,...}),
// so that a call the JSON reader refuses is still answered.
std::optional<std::uint64_t> leading_id(std::string_view text);

// Reads one call; the text is kept alive by the payload's document.
std::expected<BridgeCall, BadCall> parse_call(std::string text);
// Reads one binary call; the message is kept alive by the payload's document.
std::expected<BridgeCall, BadCall> parse_binary_call(std::string message);

// The answer to call `id` on the binding path: an expression for Runtime.evaluate.
std::string reply_expression(std::string_view hook, std::uint64_t id, const Reply& reply);
// The answer to call `id` on the socket path.
std::string socket_reply(std::uint64_t id, const Reply& reply);
// The same answer as the text before and after the reply's JSON, which is sent as it is.
std::string socket_reply_head(std::uint64_t id, const Reply& reply);
inline constexpr std::string_view kSocketReplyTail = "}";
// The answer to binary call `id`, as the pieces of one binary message in order; the
// reply's parts are moved into it.
std::vector<std::string> socket_binary_reply(std::uint64_t id, Reply reply);

}  // namespace tv::shell::chromium
