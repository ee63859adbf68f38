/*
 * Gives the plugins a clipboard and dialogs, either by evaluating JavaScript in the page or by
 * running zenity. The constructor looks for zenity once, and a filled zenity_ then selects the
 * native dialog in each dialog method. File dialogs have three outcomes: an error, an empty
 * optional when nothing was chosen, or the choice. Dialogs that wait for the user hold up the
 * calling thread until the answer comes or, in the page, until the timeout passes.
 */
#include "shell/hosts/chromium/backend.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "src/base/log.h"

extern char** environ;

namespace tv::shell::chromium {

namespace {

// The evaluation does not finish until the person answers, so the limit is far longer than a
// script would need.
constexpr auto kDialogTimeout = std::chrono::hours(1);

// Answers the first executable match in PATH order, or an empty string. Empty entries are skipped,
// so the current directory is not searched through them.
std::string find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string full = dir + "/" + std::string(name);
    if (!dir.empty() && ::access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// The status stays -1 when the program did not exit by itself, for example when a signal ended it.
struct Captured {
  int status = -1;
  std::string out;
};

// Runs a dialog program and reads its standard output.
std::expected<Captured, std::string> capture(std::vector<std::string> args) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends from leaking into started programs. The copy that dup2 puts on
  // the child's standard output does not carry the flag, so that one stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a full path, as find_on_path gives it.
  int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  // After the spawn the parent must also close its own write end: while that is open, the read
  // loop below would never see the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected("cannot start " + args[0]);
  }
  Captured c;
  char buf[4096];
  // The output is drained before waitpid. Waiting first could hang, since a child that fills the
  // pipe cannot exit until someone reads.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) c.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  while (!c.out.empty() && c.out.back() == '\n') c.out.pop_back();
  return c;
}

// A JSON string is also a JavaScript string literal, so quotes and backslashes in the text cannot
// end it early inside the evaluated expression.
std::string js_string(std::string_view s) { return json::quote(s); }

}  // namespace

// Spaces around a path and empty pieces are dropped, so "a; b;;" gives "a" and "b". Without a
// semicolon, the whole text is one path.
std::vector<std::string> split_paths(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto semi = text.find(';');
    std::string_view part = text.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

ChromiumBackend::ChromiumBackend(PageEval page, bool headless) : page_(std::move(page)), headless_(headless) {
  const char* display = std::getenv("DISPLAY");
  // Zenity needs a display, so an unset or empty DISPLAY leaves zenity_ empty and the page's
  // dialogs are used.
  if (!headless_ && display && *display) zenity_ = find_on_path("zenity");
}

std::expected<void, std::string> ChromiumBackend::clipboard_write_text(const std::string& text) {
  auto r = page_.value("navigator.clipboard.writeText(" + js_string(text) + ")");
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::string, std::string> ChromiumBackend::clipboard_read_text() {
  auto r = page_.value("navigator.clipboard.readText()");
  if (!r) return std::unexpected(r.error());
  auto doc = json::parse(*r);
  // The page's result comes back as JSON text. An empty clipboard is reported with the same error
  // as a result that is no string.
  if (!doc || doc->root().kind != json::Kind::String || doc->root().str.empty()) {
    return std::unexpected(std::string("The clipboard contents were not available"));
  }
  return std::string(doc->root().str);
}

std::expected<std::optional<std::string>, std::string> ChromiumBackend::prompt(const std::string& label,
                                                                               const std::string& initial) {
  auto r = page_.isolated_value("prompt(" + js_string(label) + "," + js_string(initial) + ")", kDialogTimeout);
  if (!r) return std::unexpected(r.error());
  auto doc = json::parse(*r);
  // A cancelled prompt evaluates to null, which is no JSON string and becomes the empty optional.
  // An empty answer is treated as cancelled too, so a returned string has at least one character.
  if (!doc || doc->root().kind != json::Kind::String || doc->root().str.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(doc->root().str));
}

std::expected<void, std::string> ChromiumBackend::dialog_message(const std::string& title, const std::string& text) {
  if (headless_) {
    // Only the title and the length are logged, not the message itself.
    log::out("[shell] dialog message title=" + log::text(title) + " length=" + std::to_string(text.size()));
    return {};
  }
  if (!zenity_.empty()) {
    // Zenity reads the text as markup by default, where "&" and "<" have a meaning; --no-markup
    // shows them as they are. The exit status is not looked at, as closing the message in another
    // way is no failure.
    auto c = capture({zenity_, "--info", "--title=" + title, "--text=" + text, "--no-markup"});
    if (!c) return std::unexpected(c.error());
    return {};
  }
  std::string body = title.empty() ? text : title + "\n\n" + text;
  auto r = page_.isolated_value("alert(" + js_string(body) + ")", kDialogTimeout);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::optional<std::vector<std::string>>, std::string> ChromiumBackend::dialog_open(bool directory,
                                                                                                  bool multiple) {
  using Paths = std::optional<std::vector<std::string>>;
  std::vector<std::string> chosen;
  if (!zenity_.empty()) {
    // Zenity joins several files with "|" by default. A newline is used instead, and the loop
    // below splits on it.
    std::vector<std::string> args = {zenity_, "--file-selection", "--separator=\n"};
    if (directory) args.push_back("--directory");
    if (multiple) args.push_back("--multiple");
    auto c = capture(std::move(args));
    if (!c) return std::unexpected(c.error());
    // Zenity exits with a non-zero status when the user cancels, which is no error here but an
    // empty choice.
    if (c->status != 0 || c->out.empty()) return Paths{};
    std::string_view rest = c->out;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      if (nl != 0) chosen.emplace_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  } else {
    std::string label = directory ? "Folder to open" : multiple ? "Files to open (separate paths with ;)" : "File to open";
    auto text = prompt(label, "");
    if (!text) return std::unexpected(text.error());
    if (!*text) return Paths{};
    // A single answer is taken whole, so a ";" in it stays part of the name. Neither branch yields
    // an empty path, which is why front() may be called below.
    chosen = multiple ? split_paths(**text) : std::vector<std::string>{**text};
    for (const auto& p : chosen) {
      // A typed relative path would be checked here against one folder and read by the page in another.
      if (p.front() != '/') return std::unexpected("not an absolute path: " + p);
      std::error_code ec;
      // With an error code these calls answer false instead of throwing, so a path that cannot be
      // examined is reported as not found.
      bool ok = directory ? std::filesystem::is_directory(p, ec) : std::filesystem::is_regular_file(p, ec);
      if (!ok) return std::unexpected("not found: " + p);
    }
  }
  // An answer such as " ; " splits into nothing and counts as cancelled. This test also ensures
  // there is an element for resize(1) to keep.
  if (chosen.empty()) return Paths{};
  if (!multiple) chosen.resize(1);
  return Paths(std::move(chosen));
}

std::expected<std::optional<std::string>, std::string> ChromiumBackend::dialog_save(const std::string& default_path) {
  if (!zenity_.empty()) {
    std::vector<std::string> args = {zenity_, "--file-selection", "--save", "--confirm-overwrite"};
    if (!default_path.empty()) args.push_back("--filename=" + default_path);
    auto c = capture(std::move(args));
    if (!c) return std::unexpected(c.error());
    // capture has already removed zenity's final newline, so the output is the path itself.
    if (c->status != 0 || c->out.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(c->out);
  }
  return prompt("Save as", default_path);
}

}  // namespace tv::shell::chromium
