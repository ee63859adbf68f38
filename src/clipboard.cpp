#include "src/clipboard.h"

#include "shell/plugins.h"
#include "src/env.h"

namespace tv {

namespace {

Reply cmd_clipboard_write_text(const Input& in, Env& env) {
  TV_READ(text, in.key<std::string>("text"));
  if (!env.clipboard) return Reply::failure("clipboard write failed: clipboard unavailable");
  auto r = env.clipboard->write_text(text);
  if (!r) return Reply::failure("clipboard write failed: " + r.error());
  return Reply::success("null");
}

// Never fails: an empty, non-text or unreachable clipboard answers null.
Reply cmd_clipboard_read_text(const Input&, Env& env) {
  if (!env.clipboard) return Reply::success("null");
  auto r = env.clipboard->read_text();
  if (!r || r->empty()) return Reply::success("null");
  return ok(*r);
}

constexpr CommandSpec kCommands[] = {
    {"clipboard_write_text", Mode::Async, cmd_clipboard_write_text},
    {"clipboard_read_text", Mode::Async, cmd_clipboard_read_text},
};

}  // namespace

std::span<const CommandSpec> clipboard_commands() { return kCommands; }

}  // namespace tv
