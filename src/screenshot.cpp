#include "src/screenshot.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "src/base/base64.h"
#include "src/base/private_dir.h"
#include "src/base/utf8.h"
#include "src/file_receive_disk.h"

namespace tv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::string_view kDecodeFailed = "base64 解码失败: ";
constexpr std::string_view kFolderFailed = "创建截图目录失败: ";
constexpr std::string_view kWriteFailed = "写入截图文件失败: ";

// A name that stays inside the folder: no separator, not "." or "..", no NUL.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Reply cmd_screenshot_save(const Input& in, Env&) {
  TV_READ(filename, in.key<std::string>("filename"));
  TV_READ(base64_png, in.key<std::string>("base64Png"));
  auto r = save_screenshot(std::getenv("HOME"), filename, base64_png);
  if (!r) return Reply::failure(r.error());
  return ok(*r);
}

constexpr CommandSpec kCommands[] = {{"screenshot_save", Mode::Sync, cmd_screenshot_save}};

// HOME as the folder's base: set, absolute and valid text.
bool usable_home(const char* home) { return home && *home == '/' && utf8::valid(home); }

}  // namespace

std::string screenshot_dir(const char* home, std::string_view shared_root) {
  if (!usable_home(home)) return (fs::path(std::string(shared_root)) / kScreenshotFolder).string();
  return (fs::path(home) / "Documents" / kScreenshotFolder).string();
}

std::expected<std::string, std::string> save_screenshot(const char* home, std::string_view filename,
                                                        std::string_view base64_png, std::string_view shared_root) {
  std::string_view data = base64_png;
  if (auto at = data.find(kBase64Marker); at != std::string_view::npos) data.remove_prefix(at + kBase64Marker.size());
  std::vector<std::uint8_t> bytes;
  base64::DecodeError e{};
  if (!base64::decode(data, bytes, &e)) return std::unexpected(std::string(kDecodeFailed) + base64::to_string(e));

  // The name is judged before anything touches the disk.
  if (!plain_file_name(filename)) return std::unexpected(std::string(kWriteFailed) + "invalid file name");
  const fs::path folder = screenshot_dir(home, shared_root);
  if (usable_home(home)) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // mode 0777 before the umask
    if (ec) return std::unexpected(std::string(kFolderFailed) + ec.message());
  } else if (auto made = ensure_private_dir_in_shared_place(folder.string()); !made) {
    // Anyone may write to the shared place: the folder is ours alone, or it is not used.
    return std::unexpected(std::string(kFolderFailed) + made.error());
  }

  // A name that is taken gets the next free "name (n).ext": an earlier picture is never replaced.
  auto written = write_under_free_name(ReceiveDisk::system(), folder.string(), std::string(filename), bytes);
  if (!written) {
    const FileError& failed = written.error();
    return std::unexpected(std::string(kWriteFailed) +
                           (failed.os_errno ? std::system_category().message(failed.os_errno) : failed.text));
  }
  return utf8::lossy(*written);
}

std::span<const CommandSpec> screenshot_commands() { return kCommands; }

}  // namespace tv
