/*
 * Carries out the clipboard commands: text goes to and comes from env.clipboard, while an image is
 * decoded and stored in the receive inbox. Handlers that take inputs read them with TV_READ, which
 * returns a failure reply at once when reading fails. The table at the end is what the rest of the
 * program gets.
 */
#include "src/clipboard.h"

#include "shell/plugins.h"
#include "src/env.h"

namespace tv {

namespace {

struct ClipImageSaveArgs {
  std::string inboxDir;
  std::string name;
  ByteField dataB64;
  static constexpr std::string_view kName = "ClipImageSaveArgs";
  static auto fields() {
    return std::tuple{field("inboxDir", &ClipImageSaveArgs::inboxDir), field("name", &ClipImageSaveArgs::name),
                      field("dataB64", &ClipImageSaveArgs::dataB64)};
  }
};

struct SavedImage {
  std::string path;
  std::string name;
  static constexpr std::string_view kName = "SavedImage";
  static auto fields() { return std::tuple{field("path", &SavedImage::path), field("name", &SavedImage::name)}; }
};

// An image from the peer's clipboard into the inbox, bounded as received files are.
Reply cmd_clipboard_save_image(const Input& in, Env& env) {
  TV_READ(args, in.args<ClipImageSaveArgs>());
  std::vector<std::uint8_t> bytes;
  // Decoding comes before saving, so bad data never reaches the inbox.
  if (!args.dataB64.decode_into(bytes)) return Reply::failure(to_string(FileError::record_build("bad base64 data")));
  auto path = save_into_inbox(env.file_receive, env.paths, args.inboxDir, args.name, bytes);
  if (!path) return Reply::failure(to_string(path.error()));
  // Taken from the path actually saved, not from args.name, and before the next line moves `path`
  // away. Without a '/', npos + 1 wraps to 0 and the whole path is the name.
  std::string name = path->substr(path->rfind('/') + 1);
  return ok(SavedImage{std::move(*path), std::move(name)});
}

Reply cmd_clipboard_write_text(const Input& in, Env& env) {
  TV_READ(text, in.key<std::string>("text"));
  // A missing clipboard is an error here, whereas reading answers null.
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
    {"clipboard_save_image", Mode::Async, cmd_clipboard_save_image},
};

}  // namespace

std::span<const CommandSpec> clipboard_commands() { return kCommands; }

}  // namespace tv
