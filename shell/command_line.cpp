/*
 * Turns argv into launch options in two steps: CLI11 fills the parser's fields and checks each
 * value alone, then finish() settles what depends on several switches or on the environment. Help,
 * version and refused input arrive as exceptions and become an action with its text, so nothing is
 * printed while parsing. Printing is left to finish_command_line, which picks the stream and the
 * exit status.
 */
#include "shell/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tv::shell {

namespace {

constexpr const char* kDescription =
    "Telvane: sign in to the remote-access service and control your computers. Opens the window "
    "(Chromium as its web view, with its own profile under the data folder) on the embedded page.";

constexpr const char* kFooter =
    "Exit status:\n"
    "  0    the window was closed, or standard input ended (--ipc-stdio)\n"
    "  1    the window host could not start (no browser, no page) or its browser failed\n"
    "  2    the command line was not understood\n"
    "  101  building the application context failed\n"
    "  134  start-up aborted: no thread could be started\n"
    "\n"
    "Diagnostics go to the system log. They are copied to standard error when it is a terminal,\n"
    "when the system log cannot be reached, or with TELVANE_LOG_TEE=1 in the environment\n"
    "(TELVANE_LOG_TEE=0: never). Errors that end the program always go to standard error.";

// Switches shown as they are written: "--data-dir=DIR".
class Format : public CLI::Formatter {
 public:
  // CLI11 prints this text straight after the switch name, so the type name N gives
  // "--remote-debugging-port=N". An option with an empty type name, such as a flag, gets no "=".
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string type = opt->get_type_name();
    return type.empty() ? type : "=" + type;
  }
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS]\n";
  }
};

// A check whose text the help does not repeat.
CLI::Validator quiet(CLI::Validator v) { return v.description(""); }

// Holds the variables that CLI11 writes into. The options are bound to these members by reference,
// so the object must stay in place from its construction until the parse is over.
struct Parser {
  CLI::App app;
  bool stdio = false;
  std::optional<int> port;
  std::string bridge = "socket";
  std::string secure_store;
  LaunchOptions o;

  explicit Parser(std::string_view version) : app(kDescription, "telvane") {
    auto format = std::make_shared<Format>();
    format->column_width(30);
    app.formatter(format);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", "telvane " + std::string(version), "Print the version and exit");
    // Without disable_flag_override, CLI11 would accept "--ipc-stdio=false" as a way to turn the
    // flag off; with it, such a value is an error.
    app.add_flag("--ipc-stdio", stdio, "No window: commands as JSON lines on standard input and output")
        ->disable_flag_override();
    app.add_flag("--headless", o.headless, "Run the web view without a display")->disable_flag_override();
    // The target is an optional, so that a given 0 (any free port) stays distinct from no switch
    // at all, which leaves it empty.
    app.add_option("--remote-debugging-port", port,
                   "Also a DevTools port on 127.0.0.1 (0: any free one, written to "
                   "DIR/webview/DevToolsActivePort). For tests only: any local process can drive the app through it")
        ->type_name("N")
        ->check(quiet(CLI::Range(0, 65535)));
    // A CLI11 check answers an error text, and an empty text means the value is accepted. Here
    // only an empty path is refused; whether the program exists is not looked at.
    app.add_option("--browser", o.browser, "The Chromium program to use as the web view (/usr/bin/chromium)")
        ->type_name("PATH")
        ->check(CLI::Validator(
            [](std::string& s) { return s.empty() ? std::string("names no program") : std::string(); }, ""));
    app.add_option("--data-dir", o.data_dir,
                   "The application data folder (default $XDG_DATA_HOME/com.orvanta.mobile, "
                   "else ~/.local/share/com.orvanta.mobile)")
        ->type_name("DIR");
    // An option bound to a vector takes several values in a row by default. With extra arguments
    // off, each use takes one value, and repeated uses append to the list.
    app.add_option("--browser-arg", o.browser_args, "One more switch for Chromium; repeatable")
        ->type_name("SWITCH")
        ->allow_extra_args(false);
    app.add_option("--bridge", bridge,
                   "How the page's calls reach native code: socket (a loopback WebSocket, the default) or "
                   "binding (all on the DevTools binding)")
        ->type_name("KIND")
        ->check(quiet(CLI::IsMember({"socket", "binding"})));
    app.add_option("--secure-store", secure_store,
                   "Where credentials are kept: secret-service (the desktop keyring; the window's default) or "
                   "memory (lost at exit; the default with --ipc-stdio unless TELVANE_SECURE_STORE=secret-service)")
        ->type_name("KIND")
        ->check(quiet(CLI::IsMember({"memory", "secret-service"})));
    app.add_option("--opener", o.opener,
                   "The program that gets the addresses of other sites (xdg-open; the tests pass a recorder)")
        ->type_name("PROGRAM")
        ->check(CLI::Validator(
            [](std::string& s) { return s.empty() ? std::string("names no program") : std::string(); }, ""));
    app.add_option("--grant-folder", o.grant_folders,
                   "With --ipc-stdio: a folder the file commands may read as if the user had picked it; repeatable")
        ->type_name("DIR")
        ->allow_extra_args(false);
    app.footer(kFooter);
  }

  // Call it once, after a parse that did not throw: it reads the bound fields and completes the
  // options from them.
  LaunchOptions finish() {
    o.host = stdio ? LaunchOptions::HostKind::Stdio : LaunchOptions::HostKind::Chromium;
    o.debug_port = port;
    // The check on --bridge lets only "socket" and "binding" through, so anything but "binding"
    // here is the socket, the default included.
    o.bridge_socket = bridge != "binding";
    // The scopes of the file commands are absolute paths: a relative folder would match none of them.
    if (!o.data_dir.empty() && o.data_dir.front() != '/') {
      // The folder is resolved against the current directory, then "." and ".." are removed by
      // text alone: "../data" started from /home/u/app becomes /home/u/data. The ".." has to go
      // because normalize_path refuses any path that holds one. If the current directory cannot be
      // read, the folder stays as typed.
      std::error_code ec;
      auto full = std::filesystem::absolute(o.data_dir, ec);
      if (!ec) o.data_dir = full.lexically_normal().string();
    }
    if (!stdio) o.grant_folders.clear();  // the window opens folders only through the user's pick
    // The switch wins over everything else. The environment is consulted only with --ipc-stdio,
    // and a window run without the switch keeps the default that LaunchOptions starts with.
    if (!secure_store.empty()) {
      o.secure_store_memory = secure_store == "memory";
    } else if (stdio) {
      const char* env = std::getenv("TELVANE_SECURE_STORE");
      // Only the exact text "secret-service" selects the keyring; an unset variable or any other
      // value means memory.
      o.secure_store_memory = !(env && std::string_view(env) == "secret-service");
    }
    return o;
  }
};

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version) {
  Parser p(version);
  CommandLine cl;
  try {
    // CLI11 reports help and version by throwing, and both exception types derive from ParseError.
    // Their handlers must therefore stand before the ParseError one, or --help would end as a
    // refusal with status 2. finish() runs only when nothing was thrown, so in those cases the
    // options keep their defaults.
    p.app.parse(argc, argv);
    cl.options = p.finish();
  } catch (const CLI::CallForHelp&) {
    cl.action = CommandLine::Action::Help;
    cl.text = p.app.help();
  } catch (const CLI::CallForVersion& v) {
    cl.action = CommandLine::Action::Version;
    cl.text = std::string(v.what()) + "\n";
  } catch (const CLI::ParseError& e) {
    cl.action = CommandLine::Action::Refuse;
    cl.text = "telvane: " + std::string(e.what()) + "\n" + p.app.help("", CLI::AppFormatMode::Normal);
  }
  return cl;
}

// For Run it prints nothing and answers kOk, so the caller has to look at the action, not at the
// status, to know whether to go on.
int finish_command_line(const CommandLine& cl) {
  switch (cl.action) {
    case CommandLine::Action::Run:
      return exit_status::kOk;
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
      std::fputs(cl.text.c_str(), stdout);
      std::fflush(stdout);
      return exit_status::kOk;
    case CommandLine::Action::Refuse:
      std::fputs(cl.text.c_str(), stderr);
      std::fflush(stderr);
      return exit_status::kUsage;
  }
  return exit_status::kUsage;
}

}  // namespace tv::shell
