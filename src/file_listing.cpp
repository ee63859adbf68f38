/*
 * Lists folders for two commands: a bounded walk through a tree and a flat listing of the inbox.
 * Both check the path against the scope, then open the folder and check the open descriptor again,
 * and read entries only through that descriptor. The walk keeps its waiting sub-folders on a stack
 * of its own and tests each again when its turn comes. Names that are not valid UTF-8 are
 * converted or replaced before they go into an answer.
 */
#include "src/base/utf8.h"
#include "src/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/env.h"
#include "src/file_receive_disk.h"
#include "src/path_scope.h"

namespace tv {

namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Closes a directory stream on every path.
struct DirCloser {
  // May be null, in which case nothing is closed.
  DIR* d;
  ~DirCloser() {
    if (d) ::closedir(d);
  }
};

// A stream over the directory open as `fd` (which it then owns); null on failure.
DIR* stream_of(int fd) {
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  // When fdopendir fails the descriptor is still the caller's, so it is closed here.
  if (!d) ::close(fd);
  return d;
}

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out
// of programs this process starts.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Opens the folder the page named, refusing one outside the scope; `real` receives
// the real path of what was opened.
FileResult<DIR*> open_root(const PathScope& scope, const std::string& path, std::string& real) {
  int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(FileError::io(os_error("list", path, errno)));
  // The check looks at the descriptor and not just the path, so the folder approved is the one
  // read even if the path is changed in between.
  auto inside = scope.check_open(fd, path, PathScope::Use::Read);
  if (!inside) {
    ::close(fd);
    return std::unexpected(FileError::forbidden(inside.error()));
  }
  real = std::move(*inside);
  DIR* d = stream_of(fd);
  if (!d) return std::unexpected(FileError::io(os_error("list", path, errno)));
  return d;
}

// A folder waiting to be read: its path for opening, its path relative to the root for the answer,
// and its distance from the root, which is 0.
struct Pending {
  std::string path;
  std::string rel;
  int depth;
};

struct DirListArgs {
  std::string path;
  std::optional<std::uint32_t> maxFiles;
  static constexpr std::string_view kName = "DirListArgs";
  static auto fields() { return std::tuple{field("path", &DirListArgs::path), field("maxFiles", &DirListArgs::maxFiles)}; }
};

}  // namespace

FileResult<DirListing> walk_dir_files(const PathScope& scope, const std::string& root,
                                      std::optional<std::uint32_t> max_files) {
  // Comes before stat, so a path outside the scope gets the same kind of refusal whether or not it
  // exists.
  if (auto allowed = scope.check(root, PathScope::Use::Read); !allowed) {
    return std::unexpected(FileError::forbidden(allowed.error()));
  }
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(FileError::io(os_error("stat", root, errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(FileError::io("not a directory: " + root));
  // No value gives 1000, 0 becomes 1 and 50000 becomes 10000.
  const std::uint32_t limit = std::clamp<std::uint32_t>(max_files.value_or(kDefaultMaxFiles), 1, kMaxListedFiles);
  std::string real_root;
  auto root_stream = open_root(scope, root, real_root);
  if (!root_stream) return std::unexpected(root_stream.error());

  DirListing out;
  // The newest sub-folder is taken first, so the walk goes deep before wide; the sort at the end
  // makes the order of visits not matter.
  std::vector<Pending> stack{{root, "", 0}};
  while (!stack.empty() && !out.truncated) {
    Pending dir = std::move(stack.back());
    stack.pop_back();
    // Declared before the stream is known, so that each way out of this round closes it.
    DirCloser stream{nullptr};
    if (dir.depth == 0) {
      // The root's stream was opened and checked above; its depth of 0 occurs once, so the stream
      // is handed over once.
      stream.d = *root_stream;
    } else {
      // A sub-folder was a folder when it was listed; if it is a link now, leads
      // out of the root or is the web view's profile, it is skipped.
      int fd = ::open(dir.path.c_str(), kDirFlags | O_NOFOLLOW);
      auto real = fd >= 0 ? descriptor_path(fd) : std::nullopt;
      if (fd >= 0 && (!real || !path_within(*real, real_root) || scope.kept_out(*real))) {
        ::close(fd);
        continue;
      }
      stream.d = stream_of(fd);
    }
    // A sub-folder that cannot be opened is left out without failing the whole listing.
    if (!stream.d) continue;
    const int dfd = ::dirfd(stream.d);
    while (dirent* e = ::readdir(stream.d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Tested before the entry is looked at: with a limit of 1 and one file held, the next entry
      // sets the flag and ends both loops.
      if (out.files.size() >= limit) {
        out.truncated = true;
        break;
      }
      if (name.front() == '.' && utf8::valid(name)) continue;
      struct stat est;
      // Links are not followed, so a link shows up as neither folder nor regular file and is
      // dropped below. An entry that vanished meanwhile is skipped.
      if (::fstatat(dfd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string path = join(dir.path, name);
      std::string rel = dir.rel.empty() ? std::string(name) : dir.rel + "/" + std::string(name);
      if (S_ISDIR(est.st_mode)) {
        // A folder at depth 16 is still read; its sub-folders are not.
        if (dir.depth + 1 <= kMaxWalkDepth) stack.push_back({std::move(path), std::move(rel), dir.depth + 1});
      } else if (S_ISREG(est.st_mode)) {
        out.files.push_back({utf8::lossy(path), utf8::lossy(rel), static_cast<std::uint64_t>(est.st_size)});
      }
    }
  }
  // Different raw names can become the same text once converted; a stable sort leaves such entries
  // in the order they were found.
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const DirFileEntry& a, const DirFileEntry& b) { return a.relPath < b.relPath; });
  for (const auto& f : out.files) out.totalBytes += f.size;
  // A root such as "/" or one ending in ".." has no usable last part and is called "folder".
  out.dirName = last_component_utf8(root).value_or("folder");
  return out;
}

FileResult<std::vector<ReceivedFile>> list_received_files(const PathScope& scope, const std::string& inbox) {
  if (auto allowed = scope.check(inbox, PathScope::Use::Read); !allowed) {
    return std::unexpected(FileError::forbidden(allowed.error()));
  }
  struct stat st;
  // An inbox that does not exist yet is an empty list and not an error.
  if (::stat(inbox.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::vector<ReceivedFile>{};
  std::string real;
  auto opened = open_root(scope, inbox, real);
  if (!opened) return std::unexpected(opened.error());
  DirCloser stream{*opened};
  const int dfd = ::dirfd(stream.d);
  std::vector<ReceivedFile> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(stream.d);
    if (!e) {
      if (errno != 0) return std::unexpected(FileError::io(os_error("list", inbox, errno)));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || hidden_temp_run(name)) continue;  // a copy not yet in place
    struct stat est;
    if (::fstatat(dfd, e->d_name, &est, 0) != 0 || !S_ISREG(est.st_mode)) continue;
    ReceivedFile f;
    f.rawName = utf8::valid(name) ? std::string(name) : "unknown";
    f.name = utf8::replace_format_controls(f.rawName, "_");  // shown: no control reorders it
    f.size = static_cast<std::uint64_t>(est.st_size);
    // A time before 1970 leaves mtimeMs at 0, since the unsigned conversion would turn it into a
    // huge number. Otherwise 2 s and 5,500,000 ns give 2005.
    if (est.st_mtim.tv_sec >= 0) {
      f.mtimeMs = static_cast<std::uint64_t>(est.st_mtim.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(est.st_mtim.tv_nsec) / 1'000'000;
    }
    f.fullPath = utf8::lossy(join(inbox, name));
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ReceivedFile& a, const ReceivedFile& b) { return a.mtimeMs > b.mtimeMs; });
  return out;
}

namespace {

// A missing maxFiles reaches the walk as no value, and the default is chosen there.
Reply cmd_list_dir(const Input& in, Env& env) {
  TV_READ(args, in.args<DirListArgs>());
  return reply(walk_dir_files(env.paths, args.path, args.maxFiles));
}

Reply cmd_list_received(const Input& in, Env& env) {
  TV_READ(inbox, in.key<std::string>("inboxDir"));
  return reply(list_received_files(env.paths, inbox));
}

constexpr CommandSpec kCommands[] = {
    {"file_list_dir", Mode::Sync, cmd_list_dir},
    {"list_received_files", Mode::Sync, cmd_list_received},
};

}  // namespace

// The span points at a constant table that lasts as long as the program.
std::span<const CommandSpec> file_listing_commands() { return kCommands; }

}  // namespace tv
