#include "src/file_receive_disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace tv {

namespace {

// Names tried after the one the peer sent, before giving up.
constexpr unsigned kMaxNumbered = 9999;
constexpr std::size_t kCopyBuffer = 1 << 20;
// An extension longer than this is part of the name.
constexpr std::size_t kMaxExtension = 32;
constexpr std::string_view kHiddenPrefix = ".telvane-";
constexpr std::string_view kHiddenSuffix = ".tmp";

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// This run's mark in hidden names: the process id and the time it was first needed.
const std::string& run_mark() {
  static const std::string mark = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%x%llx", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec));
    return std::string(buf);
  }();
  return mark;
}

// Creates a new hidden file in `folder`; its descriptor, with its path in `path`.
FileResult<int> create_hidden(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = hidden_temp_path(folder);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      const int err = errno;
      return std::unexpected(FileError::io(os_error("create", path, err), err));
    }
  }
  return std::unexpected(FileError::io(os_error("create", path, EEXIST), EEXIST));
}

// Syncs and closes the new file at `path`; on failure (`err` of the writes before, or
// of these steps) it is removed and the error says which step failed on `shown`.
FileResult<void> sync_and_close(ReceiveDisk& disk, int fd, const std::string& path, const std::string& shown,
                                std::string_view what, int err) {
  std::string why = err ? os_error(what, shown, err) : std::string();
  if (!err && (err = disk.sync(fd)) != 0) why = os_error("sync", shown, err);
  if (::close(fd) != 0 && !err) {
    err = errno;
    why = os_error("close", shown, err);
  }
  if (!err) return {};
  disk.remove(path);
  return std::unexpected(FileError::io(why, err));
}

// Moves `from` into `folder` as `name`, or the first free numbered name, and makes the
// name durable. Answers the path; `from` stays on failure.
FileResult<std::string> name_free(ReceiveDisk& disk, const std::string& from, const std::string& folder,
                                  const std::string& name) {
  for (unsigned n = 0; n <= kMaxNumbered; ++n) {
    const std::string target = join(folder, n == 0 ? name : numbered_name(name, n));
    const int err = disk.move_noreplace(from, target);
    if (err == 0) {
      disk.sync_dir(folder);
      return target;
    }
    if (err != EEXIST) return std::unexpected(FileError::io(os_error("move to", target, err), err));
  }
  return std::unexpected(FileError::limit("no free name for " + name + " in the inbox"));
}

// Copies `from` into a new hidden file in `folder`, synced. Answers its path; on failure
// nothing of the copy is left.
FileResult<std::string> copy_hidden(ReceiveDisk& disk, const std::string& from, const std::string& folder) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    const int err = errno;
    return std::unexpected(FileError::io(os_error("open", from, err), err));
  }
  std::string hidden;
  auto out = create_hidden(folder, hidden);
  if (!out) {
    ::close(in);
    return std::unexpected(out.error());
  }
  std::vector<std::uint8_t> buf(kCopyBuffer);
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if ((err = disk.write(*out, std::span(buf.data(), static_cast<std::size_t>(n)))) != 0) break;
  }
  ::close(in);
  auto synced = sync_and_close(disk, *out, hidden, folder, "copy into", err);
  if (!synced) return std::unexpected(synced.error());
  return hidden;
}

}  // namespace

std::expected<DiskSpace, int> ReceiveDisk::space(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::unexpected(errno);
  const auto unit = static_cast<std::uint64_t>(fs.f_frsize);
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * unit, static_cast<std::uint64_t>(fs.f_blocks) * unit};
}

int ReceiveDisk::move_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    return err == EPERM || err == EOPNOTSUPP ? EXDEV : err;  // no hard links: copy instead
  }
  ::unlink(from.c_str());
  return 0;
}

int ReceiveDisk::write(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReceiveDisk::write_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReceiveDisk::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

void ReceiveDisk::sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int ReceiveDisk::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

ReceiveDisk& ReceiveDisk::system() {
  static ReceiveDisk disk;
  return disk;
}

std::string hidden_temp_path(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return join(folder, std::string(kHiddenPrefix) + run_mark() + "-" + std::to_string(counter++) +
                          std::string(kHiddenSuffix));
}

std::optional<std::string_view> hidden_temp_run(std::string_view name) {
  if (!name.starts_with(kHiddenPrefix) || !name.ends_with(kHiddenSuffix)) return std::nullopt;
  name.remove_prefix(kHiddenPrefix.size());
  name.remove_suffix(kHiddenSuffix.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return name.substr(0, dash);
}

bool stale_hidden_temp(std::string_view name) {
  const auto run = hidden_temp_run(name);
  return run && *run != run_mark();
}

std::string numbered_name(std::string_view name, unsigned n) {
  std::string_view stem = name, ext;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxExtension) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t room = kMaxSafeNameBytes - suffix.size() - ext.size();
  if (stem.size() > room) {
    std::size_t keep = room;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + suffix + std::string(ext);
}

namespace {

// Another file system: the whole file is in the inbox under its name before the part file goes.
FileResult<std::string> copy_into_inbox(ReceiveDisk& disk, const std::string& part, const std::string& inbox,
                                        const std::string& name) {
  auto hidden = copy_hidden(disk, part, inbox);
  if (!hidden) return std::unexpected(hidden.error());
  auto placed = name_free(disk, *hidden, inbox, name);
  if (!placed) {
    disk.remove(*hidden);
    return placed;
  }
  disk.remove(part);
  return placed;
}

}  // namespace

FileResult<std::string> place_in_inbox(ReceiveDisk& disk, const std::string& part, const std::string& inbox,
                                       const std::string& name) {
  auto placed = name_free(disk, part, inbox, name);
  if (!placed && placed.error().os_errno == EXDEV) return copy_into_inbox(disk, part, inbox, name);
  return placed;
}

FileResult<std::string> write_under_free_name(ReceiveDisk& disk, const std::string& folder, const std::string& name,
                                              std::span<const std::uint8_t> bytes) {
  std::string temp;
  auto fd = create_hidden(folder, temp);
  if (!fd) return std::unexpected(fd.error());
  auto synced = sync_and_close(disk, *fd, temp, temp, "write", disk.write(*fd, bytes));
  if (!synced) return std::unexpected(synced.error());
  auto placed = name_free(disk, temp, folder, name);
  if (!placed) disk.remove(temp);
  return placed;
}

}  // namespace tv
