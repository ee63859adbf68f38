#include "screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base64.h"
#include "private_dir.h"
#include "utf8.h"

namespace tv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::string_view kDecodeFailed = "base64 解码失败: ";
constexpr std::string_view kFolderFailed = "创建截图目录失败: ";
constexpr std::string_view kWriteFailed = "写入截图文件失败: ";

std::string system_text(int err) { return std::system_category().message(err); }

// A name that stays inside the folder: no separator, not "." or "..", no NUL.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> write_fd(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a temporary file beside `target` and renames it over the target, so a failed
// write leaves neither a partial file nor a damaged earlier one.
std::expected<void, std::string> replace_file(const fs::path& folder, const fs::path& target,
                                              const std::vector<std::uint8_t>& bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / (".shot-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  }
  if (fd < 0) return std::unexpected(system_text(EEXIST));
  auto written = write_fd(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(system_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(system_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = std::unexpected(system_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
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

  const fs::path target = folder / fs::path(std::string(filename));
  if (auto w = replace_file(folder, target, bytes); !w) return std::unexpected(std::string(kWriteFailed) + w.error());
  return utf8::lossy(target.string());
}

std::span<const CommandSpec> screenshot_commands() { return kCommands; }

}  // namespace tv
