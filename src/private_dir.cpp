/*
 * Creates folders and narrows their permissions, and those of existing files, to the current user.
 * Each public function ends by opening the target and handing the descriptor to tighten, which
 * checks the owner before it changes the mode. Working on the descriptor ties the check and the
 * change to one object, even if the path is renamed or replaced in between.
 */
#include "private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv {

namespace {

std::string failure(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Owns the descriptor and closes it on every return path; copying is disabled because two owners
// would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What is open at `fd` must be this user's; it gets exactly `mode`.
std::expected<void, std::string> tighten(int fd, const std::string& path, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(failure(path, errno));
  if (st.st_uid != ::geteuid()) return std::unexpected(path + " belongs to another user");
  // The mask 07777 includes the set-user-ID, set-group-ID and sticky bits, so a folder with mode
  // 02700 is also reset to 0700.
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return std::unexpected(failure(path, errno));
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("no folder given"));
  // Starting at index 1 skips the leading slash: /a/b/c creates /a, then /a/b, then the whole
  // path.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string part = path.substr(0, at);
    // Parts ending in a slash come from doubled or trailing slashes and name nothing new. An
    // existing entry passes here whatever its type; O_DIRECTORY below rejects a final one that is
    // not a folder.
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(failure(part, errno));
    }
    if (at == std::string::npos) break;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure(path, errno));
  return tighten(fd.get(), path, 0700);
}

std::expected<void, std::string> ensure_private_dir_in_shared_place(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return std::unexpected(failure(path, errno));
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report its target.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failure(path, errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(path + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return std::unexpected(path + " is not a folder");
    if (st.st_uid != ::geteuid()) return std::unexpected(path + " belongs to another user");
  }
  // Whatever was checked above, what is opened here is no link and is checked again.
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(path + " is not a folder");
    return std::unexpected(failure(path, errno));
  }
  // Needed for a new folder too, since the umask may have removed bits from the mode given to
  // mkdir.
  return tighten(fd.get(), path, 0700);
}

std::expected<void, std::string> make_file_private(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(failure(path, errno));
  }
  return tighten(fd.get(), path, 0600);
}

}  // namespace tv
