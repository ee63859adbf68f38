/*
 * Answers the app's built-in commands for the operating system, dialogs, files, the clipboard,
 * folders and app details. Each handle returns false for a command it does not know and leaves the
 * resolver alone. Quick answers are given on the spot, while dialog, file and clipboard work goes
 * through run_async to the runtime. Those tasks refer to the app or the plugin without owning it,
 * so both must outlive the queued work. File commands go through scoped_path, which tests the path
 * against the grants; files the user picked are the one exception, and for reading only.
 */
#include "shell/plugins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "src/base/base64.h"
#include "src/base/utf8.h"

namespace tv::shell {

namespace fs = std::filesystem;

namespace {

// A missing payload, a missing key and a value that read_json refuses all give none, so a caller
// that falls back with value_or treats a mistyped value as an absent one.
template <class T>
std::optional<T> read_key(const Payload& p, std::string_view key) {
  if (!p.value) return std::nullopt;
  const json::Value* v = p.value->find(key);
  if (!v) return std::nullopt;
  T out{};
  if (!read_json(*v, out)) return std::nullopt;
  return out;
}

// Runs `body` on the runtime and answers its reply; a body that throws is answered too.
template <class F>
void run_async(App& app, Resolver& resolver, F body) {
  // The resolver is copied into the task, because the caller's reference may be gone by the time
  // it runs.
  app.runtime().spawn([resolver, body = std::move(body)]() mutable {
    Reply r;
    // bad_alloc is caught ahead of its base std::exception, to answer kOutOfMemory. The resolver
    // is called outside the try, so an exception from it does not lead to a second reply.
    try {
      r = body();
    } catch (const std::bad_alloc&) {
      r = Reply::failure(kOutOfMemory);
    } catch (const std::exception& e) {
      r = Reply::failure(std::string("internal error: ") + e.what());
    } catch (...) {
      r = Reply::failure("internal error");
    }
    resolver(std::move(r));
  });
}

Reply no_backend() { return Reply::failure("this host has no window"); }

}  // namespace

OsValues os_values() {
  OsValues v;
  // Zeroed, so that a failed uname leaves empty strings.
  struct utsname u {};
  uname(&u);
  v.arch = u.machine;
  if (v.arch == "amd64") v.arch = "x86_64";
  v.eol = "\n";
  v.exe_extension = "";
  v.family = "unix";
  v.platform = "linux";
  v.type = "linux";
  v.version = u.release;
  return v;
}

// Holds the values OsPlugin answers one by one, with some names changed: exe_extension is
// exeExtension here, and os_type is type. It also has eol, for which OsPlugin has no command.
std::string os_values_json() {
  OsValues v = os_values();
  json::Writer w;
  w.begin_object();
  w.key("arch"); w.string(v.arch);
  w.key("eol"); w.string(v.eol);
  w.key("exeExtension"); w.string(v.exe_extension);
  w.key("family"); w.string(v.family);
  w.key("platform"); w.string(v.platform);
  w.key("type"); w.string(v.type);
  w.key("version"); w.string(v.version);
  w.end_object();
  return w.take();
}

bool OsPlugin::handle(App&, std::string_view command, const Payload&, Resolver& resolver) {
  OsValues v = os_values();
  if (command == "arch") resolver(ok(v.arch));
  else if (command == "exe_extension") resolver(ok(v.exe_extension));
  else if (command == "family") resolver(ok(v.family));
  else if (command == "os_type") resolver(ok(v.type));
  else if (command == "platform") resolver(ok(v.platform));
  else if (command == "version") resolver(ok(v.version));
  else if (command == "locale") {
    const char* lang = std::getenv("LANG");
    std::string l = lang ? lang : "";
    // de_DE.UTF-8 becomes de_DE and then de-DE. The cut comes before the test for C, so C.UTF-8 is
    // answered null as well, like an unset LANG.
    auto cut = l.find_first_of(".@");
    if (cut != std::string::npos) l.resize(cut);
    for (char& c : l) {
      if (c == '_') c = '-';
    }
    if (l.empty() || l == "C" || l == "POSIX") resolver(Reply::success("null"));
    else resolver(ok(l));
  } else if (command == "hostname") {
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    resolver(ok(std::string(buf)));
  } else {
    return false;
  }
  return true;
}

bool DialogPlugin::handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) {
  if (command == "message") {
    auto title = read_key<std::string>(payload, "title").value_or("");
    auto text = read_key<std::string>(payload, "message").value_or("");
    run_async(app, resolver, [&app, title, text] {
      if (!app.backend()) return no_backend();
      return reply(app.backend()->dialog_message(title, text));
    });
  } else if (command == "open") {
    bool directory = read_key<bool>(payload, "directory").value_or(false);
    bool multiple = read_key<bool>(payload, "multiple").value_or(false);
    run_async(app, resolver, [this, &app, directory, multiple] {
      if (!app.backend()) return no_backend();
      auto chosen = app.backend()->dialog_open(directory, multiple);
      // Told before the reply goes out, so a caller that acts on the reply finds the pick already
      // reported. A cancelled dialog (an empty optional) or a failed one reports nothing.
      if (chosen && *chosen && on_pick_) on_pick_(**chosen, directory);
      return reply(chosen);
    });
  } else if (command == "save") {
    auto def = read_key<std::string>(payload, "defaultPath").value_or("");
    run_async(app, resolver, [&app, def] {
      if (!app.backend()) return no_backend();
      return reply(app.backend()->dialog_save(def));
    });
  } else {
    return false;
  }
  return true;
}

namespace {

// The absolute path of a file-system call: absolute as given, or under the data folder.
std::expected<std::string, std::string> scoped_path(App& app, const Payload& payload) {
  auto path = read_key<std::string>(payload, "path");
  if (!path || path->empty()) return std::unexpected(std::string("missing path"));
  // System calls stop at a NUL, so the path opened would be shorter than the one checked.
  if (path->find('\0') != std::string::npos) return std::unexpected(std::string("forbidden path: contains a NUL byte"));
  std::string full = (*path)[0] == '/' ? *path : app.data_dir() + "/" + *path;
  std::string norm;
  // The grants judge the normalized path, and that same string is returned, so callers use exactly
  // what was checked. The error names the path as it was sent.
  if (!normalize_path(full, norm) || !app.context().grants.fs_allowed(norm, app.data_dir())) {
    return std::unexpected("forbidden path: " + *path);
  }
  return norm;
}

std::expected<std::string, std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("failed to open file at path: " + path);
  std::ostringstream ss;
  // An empty file makes this set the failbit of ss, but str() still gives an empty string, so it
  // is answered as empty contents and not as an error.
  ss << in.rdbuf();
  return ss.str();
}

std::expected<void, std::string> write_all(const std::string& path, std::string_view data, bool append) {
  // Either mode creates a missing file. Without append the old contents are gone once the open
  // succeeds, before any new byte is written.
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) return std::unexpected("failed to open file at path: " + path);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) return std::unexpected("failed to write file at path: " + path);
  return {};
}

// isDirectory and isFile follow a link while isSymlink does not, so a link to a folder has both
// isSymlink and isDirectory set.
struct DirEntry {
  std::string name;
  bool isDirectory = false;
  bool isFile = false;
  bool isSymlink = false;
  static constexpr std::string_view kName = "DirEntry";
  static auto fields() {
    return std::tuple{field("name", &DirEntry::name), field("isDirectory", &DirEntry::isDirectory),
                      field("isFile", &DirEntry::isFile), field("isSymlink", &DirEntry::isSymlink)};
  }
};

// A file's contents as the read commands answer them.
Reply read_answer(const std::string& command, const std::string& path,
                  const std::expected<std::string, std::string>& data) {
  if (!data) return Reply::failure(data.error());
  // A JSON string cannot carry arbitrary bytes, so raw contents travel as base64; the text command
  // refuses them instead.
  if (command == "read_file") return ok(base64::encode(*data));
  if (!utf8::valid(*data)) return Reply::failure("not a text file (not UTF-8): " + path);
  return ok(*data);
}

// A read of a file that lies outside the scope but that the user picked; none when the
// call is not one.
std::optional<Reply> read_picked(App& app, const PickedFile& picked, const std::string& command,
                                 const Payload& payload) {
  // A pick opens the file to these three commands only; every other command stays bound to the
  // grants.
  if (!picked || (command != "size" && command != "read_file" && command != "read_text_file")) return std::nullopt;
  auto named = read_key<std::string>(payload, "path");
  if (!named || named->empty() || named->find('\0') != std::string::npos) return std::nullopt;
  const std::string path = (*named)[0] == '/' ? *named : app.data_dir() + "/" + *named;
  if (!picked(path)) return std::nullopt;
  // Opening never blocks (a FIFO swapped in is then refused), and the file opened must be
  // the picked one itself: its link in /proc names what was opened, so a link swapped in
  // since the check leads nowhere.
  struct Opened {
    int fd;
    ~Opened() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return Reply::failure("failed to open file at path: " + path);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !picked("/proc/self/fd/" + std::to_string(file.fd))) {
    return Reply::failure("forbidden path: " + *named);
  }
  // The size comes from the open descriptor, so it belongs to the file that was checked, whatever
  // the path names by now.
  if (command == "size") return ok(static_cast<std::uint64_t>(st.st_size));
  std::string data;
  char buf[65536];
  // Zero is the end of the file, an interrupted read is tried again, and another error drops what
  // was read so far, so part of a file is not answered as the whole.
  for (ssize_t n; (n = ::read(file.fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Reply::failure("failed to read file at path: " + path);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return read_answer(command, path, data);
}

// Carries out one file command on a path inside the scope. When scoped_path refuses, read_picked
// gets a try with the same payload, and only if it declines is the refusal answered.
Reply fs_command(App& app, const PickedFile& picked, const std::string& command, const Payload& payload) {
  auto path = scoped_path(app, payload);
  if (!path) {
    if (auto read = read_picked(app, picked, command, payload)) return std::move(*read);
    return Reply::failure(path.error());
  }
  std::error_code ec;
  // This overload does not throw; a path that cannot be examined is answered false.
  if (command == "exists") return ok(fs::exists(*path, ec));
  if (command == "read_text_file" || command == "read_file") return read_answer(command, *path, read_all(*path));
  if (command == "write_text_file" || command == "write_file") {
    bool append = read_key<bool>(payload, "append").value_or(false);
    auto contents = read_key<std::string>(payload, "contents");
    // The checks on contents come before write_all, which truncates on opening, so missing or
    // badly encoded contents leave the old file as it was. An empty text is valid and, without
    // append, empties the file.
    if (!contents) return Reply::failure("missing contents");
    if (command == "write_file") {
      std::vector<std::uint8_t> bytes;
      base64::DecodeError e{};
      if (!base64::decode(*contents, bytes, &e)) return Reply::failure("bad contents: " + base64::to_string(e));
      return reply(write_all(*path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             append));
    }
    return reply(write_all(*path, *contents, append));
  }
  if (command == "mkdir") {
    bool recursive = read_key<bool>(payload, "recursive").value_or(false);
    // Both calls return false without an error when the folder is already there, so making it
    // again succeeds. Without recursive, the parent must exist.
    bool made = recursive ? fs::create_directories(*path, ec) : fs::create_directory(*path, ec);
    if (ec) return Reply::failure("failed to create directory: " + ec.message());
    (void)made;
    return Reply::success("null");
  }
  if (command == "remove") {
    bool recursive = read_key<bool>(payload, "recursive").value_or(false);
    // What the scope keeps out is not removed with a folder above it either.
    if (recursive && app.context().grants.fs_holds_denied(*path, app.data_dir())) {
      // The dereference holds because scoped_path has already read this key from the same payload.
      return Reply::failure("forbidden path: " + *read_key<std::string>(payload, "path"));
    }
    // Neither call follows a link: the link goes, not its target. A path that does not exist is no
    // error and answers success. Without recursive, a folder must be empty.
    if (recursive) fs::remove_all(*path, ec);
    else fs::remove(*path, ec);
    if (ec) return Reply::failure("failed to remove path: " + ec.message());
    return Reply::success("null");
  }
  if (command == "read_dir") {
    std::vector<DirEntry> entries;
    for (const auto& e : fs::directory_iterator(*path, ec)) {
      DirEntry d;
      d.name = e.path().filename().string();
      d.isSymlink = e.is_symlink(ec);
      d.isDirectory = e.is_directory(ec);
      d.isFile = e.is_regular_file(ec);
      entries.push_back(std::move(d));
    }
    if (ec) return Reply::failure("failed to read directory: " + ec.message());
    return ok(entries);
  }
  if (command == "size") {
    auto n = fs::file_size(*path, ec);
    // On error file_size returns the largest value of its type, so ec has to be tested before n is
    // used.
    if (ec) return Reply::failure("failed to get size: " + ec.message());
    return ok(static_cast<std::uint64_t>(n));
  }
  return Reply::failure("unsupported file-system command: " + command);
}

// The gate for FsPlugin::handle. A new file command needs its name here as well as a branch in
// fs_command: without the name, handle returns false and the branch is not reached.
constexpr std::string_view kFsCommands[] = {"exists", "read_text_file", "read_file", "write_text_file",
                                            "write_file", "mkdir", "remove", "read_dir", "size"};

}  // namespace

bool FsPlugin::handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) {
  bool known = false;
  for (auto c : kFsCommands) known = known || c == command;
  if (!known) return false;
  // The command is copied into a string because the view may not outlive this call.
  run_async(app, resolver,
            [&app, this, cmd = std::string(command), payload] { return fs_command(app, picked_, cmd, payload); });
  return true;
}

// Works on the stored app_, not on the app passed to handle, so while app_ is null the clipboard
// commands end in this failure.
std::expected<void, std::string> ClipboardPlugin::write_text(const std::string& text) {
  if (!app_ || !app_->backend()) return std::unexpected(std::string("clipboard unavailable"));
  return app_->backend()->clipboard_write_text(text);
}

std::expected<std::string, std::string> ClipboardPlugin::read_text() {
  if (!app_ || !app_->backend()) return std::unexpected(std::string("clipboard unavailable"));
  return app_->backend()->clipboard_read_text();
}

bool ClipboardPlugin::handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) {
  if (command == "write_text") {
    // Without a text nothing is written: an empty one would clear the user's clipboard.
    auto text = read_key<std::string>(payload, "text");
    if (!text) resolver(Reply::failure("missing text"));
    else run_async(app, resolver, [this, text = *text] { return reply(write_text(text)); });
  } else if (command == "read_text") {
    run_async(app, resolver, [this] { return reply(read_text()); });
  } else {
    return false;
  }
  return true;
}

namespace {

// Empty when HOME is unset or not absolute, which the callers take as having no home.
std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home == '/' ? std::string(home) : std::string();
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs; empty when absent.
std::string user_dirs_download(const std::string& home) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string file = (cfg && *cfg == '/') ? std::string(cfg) : home.empty() ? std::string() : home + "/.config";
  if (file.empty()) return {};
  std::ifstream in(file + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    // Only a line that begins with the key counts, which passes over commented ones. The first
    // such line decides, even when its value turns out unusable.
    if (line.rfind(kKey, 0) != 0) continue;
    std::string v = line.substr(kKey.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With the home /home/u, "$HOME/Downloads" has lost its quotes by now; dropping the 5
    // characters of $HOME gives /home/u/Downloads.
    if (v.rfind("$HOME", 0) == 0) {
      if (home.empty()) return {};
      v = home + v.substr(5);
    }
    // A relative value or one that starts with another variable gives empty, so download_dir goes
    // on to its default.
    return v.empty() || v.front() != '/' ? std::string() : v;
  }
  return {};
}

}  // namespace

// Tries the environment, then user-dirs.dirs, then Downloads in the home folder, and the first
// absolute path wins. The folder is not tested for existence. It fails only when neither source
// gives a path and there is no home.
std::expected<std::string, std::string> download_dir() {
  const char* env = std::getenv("XDG_DOWNLOAD_DIR");
  if (env && *env == '/') return std::string(env);
  std::string home = home_dir();
  std::string listed = user_dirs_download(home);
  if (!listed.empty()) return listed;
  if (home.empty()) return std::unexpected(std::string("unknown path: download"));
  return home + "/Downloads";
}

bool PathModule::handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) {
  if (command != "resolve_directory") return false;
  auto dir = read_key<std::string>(payload, "directory").value_or("");
  if (dir == "appData") {
    // An empty data folder is answered as a failure, so the caller does not get an empty path to
    // build on.
    resolver(app.data_dir().empty() ? Reply::failure("unknown path: appData") : ok(app.data_dir()));
  } else if (dir == "download") {
    auto d = download_dir();
    resolver(d ? ok(*d) : Reply::failure(d.error()));
  } else {
    resolver(Reply::failure("unknown directory: " + dir));
  }
  return true;
}

// The answers come from the app's config, except supports_multiple_windows, which is fixed to
// false.
bool AppModule::handle(App& app, std::string_view command, const Payload&, Resolver& resolver) {
  const auto& c = app.context().config;
  if (command == "name") resolver(ok(c.product_name));
  else if (command == "version") resolver(ok(c.version));
  else if (command == "identifier") resolver(ok(c.identifier));
  else if (command == "supports_multiple_windows") resolver(ok(false));
  else return false;
  return true;
}

}  // namespace tv::shell
