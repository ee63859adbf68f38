#include "src/file_receive_disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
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

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int copy_bytes(int in, int out) {
  std::vector<std::uint8_t> buf(kCopyBuffer);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int err = write_all(out, buf.data(), static_cast<std::size_t>(n))) return err;
  }
}

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies `from` to the new file `to` and syncs it, then removes `from`. A failure
// removes what was copied and leaves `from`; `what` then says which step failed.
int copy_noreplace(ReceiveDisk& disk, const std::string& from, const std::string& to, std::string& what) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    int err = errno;
    what = os_error("open", from, err);
    return err;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    what = os_error("create", to, err);
    return err;
  }
  int err = copy_bytes(in, out);
  if (err) what = os_error("copy to", to, err);
  if (!err && (err = disk.sync(out)) != 0) what = os_error("sync", to, err);
  if (::close(out) != 0 && !err) {
    err = errno;
    what = os_error("close", to, err);
  }
  ::close(in);
  if (err) {
    ::unlink(to.c_str());
    return err == EEXIST ? EIO : err;
  }
  // The new name is made durable before the old file goes, so a crash between them keeps one.
  if (const std::size_t slash = to.rfind('/'); slash != std::string::npos) sync_dir(to.substr(0, slash == 0 ? 1 : slash));
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::expected<std::uint64_t, int> ReceiveDisk::free_bytes(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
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

int ReceiveDisk::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

ReceiveDisk& ReceiveDisk::system() {
  static ReceiveDisk disk;
  return disk;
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

FileResult<std::string> place_in_inbox(ReceiveDisk& disk, const std::string& part, const std::string& inbox,
                                       const std::string& name) {
  for (unsigned n = 0; n <= kMaxNumbered; ++n) {
    const std::string target = join(inbox, n == 0 ? name : numbered_name(name, n));
    std::string what;
    int err = disk.move_noreplace(part, target);
    if (err == EXDEV) {
      err = copy_noreplace(disk, part, target, what);
    } else if (err != 0) {
      what = os_error("move to", target, err);
    }
    if (err == 0) {
      sync_dir(inbox);
      return target;
    }
    if (err != EEXIST) return std::unexpected(FileError::io(what, err));
  }
  return std::unexpected(FileError::limit("no free name for " + name + " in the inbox"));
}

FileResult<std::string> write_under_free_name(ReceiveDisk& disk, const std::string& folder, const std::string& name,
                                              std::span<const std::uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = join(folder, ".telvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      const int err = errno;
      return std::unexpected(FileError::io(os_error("create", temp, err), err));
    }
  }
  if (fd < 0) return std::unexpected(FileError::io(os_error("create", temp, EEXIST), EEXIST));
  std::string what;
  int err = write_all(fd, bytes.data(), bytes.size());
  if (err) what = os_error("write", temp, err);
  if (!err && (err = disk.sync(fd)) != 0) what = os_error("sync", temp, err);
  if (::close(fd) != 0 && !err) {
    err = errno;
    what = os_error("close", temp, err);
  }
  if (err) {
    ::unlink(temp.c_str());
    return std::unexpected(FileError::io(what, err));
  }
  auto placed = place_in_inbox(disk, temp, folder, name);
  if (!placed) ::unlink(temp.c_str());
  return placed;
}

}  // namespace tv
