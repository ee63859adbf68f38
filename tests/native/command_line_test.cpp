// The program's switches, help and version, and what a user sees when start-up fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "scoped_env.h"
#include "shell/command_line.h"
#include "src/app_context.h"

// Tests the command line at two levels. parse calls the parser in this process and looks at the
// action, options and text it returns, while run_binary starts the built program as a child and
// captures its exit status and both outputs. The child's environment is copied from environ, which
// POSIX leaves to the program to declare, with changes and removals for each run. The failed
// starts use a browser path that does not exist or an environment without a display, so no window
// opens.
extern char** environ;

namespace tv::shell {
namespace {

using Action = CommandLine::Action;

// The pointers lead into args, taken by value, so they hold until the parser returns. The first
// entry stands for the program name, and the count alone marks the end of the list.
CommandLine parse(std::vector<std::string> args) {
  std::vector<const char*> argv = {"telvane"};
  for (auto& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), "0.2.12");
}

TEST(CommandLine, ReadsEverySwitchTheScriptsAndTestsUse) {
  CommandLine none = parse({});
  ASSERT_EQ(none.action, Action::Run);
  EXPECT_EQ(none.options.host, LaunchOptions::HostKind::Chromium);
  EXPECT_FALSE(none.options.headless);
  EXPECT_FALSE(none.options.debug_port);
  EXPECT_EQ(none.options.browser, "/usr/bin/chromium");
  EXPECT_TRUE(none.options.bridge_socket);
  EXPECT_FALSE(none.options.secure_store_memory);

  CommandLine all = parse({"--headless", "--remote-debugging-port=0", "--browser=/opt/c", "--data-dir=/tmp/d",
                           "--browser-arg=--allow-loopback-in-peer-connection",
                           "--browser-arg=--disable-features=A,B", "--bridge=binding", "--secure-store=memory"});
  ASSERT_EQ(all.action, Action::Run) << all.text;
  EXPECT_TRUE(all.options.headless);
  // Port 0 was given, which is not the same as no port: without the switch, debug_port has no
  // value at all.
  EXPECT_EQ(all.options.debug_port, 0);
  EXPECT_EQ(all.options.browser, "/opt/c");
  EXPECT_EQ(all.options.data_dir, "/tmp/d");
  // A repeated switch adds to the list in order. Its value may itself begin with dashes, and a
  // comma does not split it.
  EXPECT_EQ(all.options.browser_args,
            (std::vector<std::string>{"--allow-loopback-in-peer-connection", "--disable-features=A,B"}));
  EXPECT_FALSE(all.options.bridge_socket);
  EXPECT_TRUE(all.options.secure_store_memory);
  // The value may also follow as an argument of its own.
  EXPECT_EQ(parse({"--remote-debugging-port", "9222"}).options.debug_port, 9222);

  // The stdio host keeps credentials in memory unless told otherwise.
  test::ScopedEnv env;
  // Removed first, since a value inherited from the caller would change the default being tested.
  env.unset("TELVANE_SECURE_STORE");
  CommandLine stdio = parse({"--ipc-stdio"});
  EXPECT_EQ(stdio.options.host, LaunchOptions::HostKind::Stdio);
  EXPECT_TRUE(stdio.options.secure_store_memory);
  EXPECT_FALSE(parse({"--ipc-stdio", "--secure-store=secret-service"}).options.secure_store_memory);
  env.set("TELVANE_SECURE_STORE", "secret-service");
  // The variable has the same effect as the switch in the line before it.
  EXPECT_FALSE(parse({"--ipc-stdio"}).options.secure_store_memory);
}

TEST(CommandLine, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    // Help wins although another valid switch stands before it.
    CommandLine help = parse({"--headless", flag});
    ASSERT_EQ(help.action, Action::Help) << flag;
    for (const char* s : {"Usage: telvane", "--ipc-stdio", "--headless", "--remote-debugging-port=N", "--browser=PATH",
                          "--data-dir=DIR", "--browser-arg=SWITCH", "--bridge=KIND", "--secure-store=KIND",
                          "Exit status:", "  2    the command line", "  101  building"}) {
      EXPECT_NE(help.text.find(s), std::string::npos) << s;
    }
  }
  CommandLine version = parse({"--version"});
  ASSERT_EQ(version.action, Action::Version);
  EXPECT_EQ(version.text, "telvane 0.2.12\n");
  // The same version is written out in parse, in the expected texts and here, so these have to
  // change together.
  EXPECT_EQ(built_in_version(), "0.2.12");
}

TEST(CommandLine, RefusesWhatItDoesNotKnowWithTheUsage) {
  // 65536 is one above the highest port. A shortened spelling such as --headles is not completed,
  // a flag takes no value, and an option needs one that is not empty.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--headles"}, {"stray"}, {"--remote-debugging-port=65536"}, {"--remote-debugging-port=-1"},
      {"--remote-debugging-port=x"}, {"--remote-debugging-port"}, {"--bridge=fast"}, {"--secure-store=disk"},
      {"--headless=yes"}, {"--browser="}, {"--data-dir"},
  };
  for (const auto& args : cases) {
    CommandLine cl = parse(args);
    EXPECT_EQ(cl.action, Action::Refuse) << args.front();
    EXPECT_TRUE(cl.text.starts_with("telvane: ")) << cl.text;
    EXPECT_NE(cl.text.find("Usage: telvane"), std::string::npos) << args.front();
  }
  EXPECT_EQ(finish_command_line(parse({"--bogus"})), exit_status::kUsage);
}

// The binary itself, with standard input closed and both outputs read.
struct Outcome {
  // The exit code, or 128 plus the signal number; -1 until the child has been waited for.
  int status = -1;
  std::string out;
  std::string err;
};

// Builds the full environment and argument list, starts the child, reads both pipes to their end
// and only then collects the status. env_changes replaces or adds variables, and env_removed drops
// them.
Outcome run_binary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_changes,
                   const std::vector<std::string>& env_removed = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    std::string name(kv.substr(0, kv.find('=')));
    // Changed names are skipped here as well as removed ones, so the new value added below does
    // not stand beside an old one.
    if (env_changes.count(name) || std::find(env_removed.begin(), env_removed.end(), name) != env_removed.end()) {
      continue;
    }
    env.emplace_back(kv);
  }
  for (const auto& [k, v] : env_changes) env.push_back(k + "=" + v);
  // These pointers lead into the strings of env, so env must not grow or change from here until
  // the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {TELVANE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes on 1
  // and 2 do not carry the flag and stay open.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, TELVANE_BINARY, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  // The end of the data arrives only when no write end is left open, which is why the parent
  // closes its own two before reading.
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  };
  // Both pipes are emptied at the same time. Read one after the other, a child filling the second
  // pipe would block, and the first would never end.
  std::thread t([&] { drain(err[0], o.err); });
  drain(out[0], o.out);
  t.join();
  // Waiting comes after the reading, since a child blocked on a full pipe would never exit.
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child ended by a signal is reported as shells do it: signal 9 gives 137.
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

bool syslog_reachable() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, "/dev/log");
  // Connecting a datagram socket sends nothing; it fails when the path is missing or no one is
  // bound to it.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(CommandLineProgram, HelpVersionAndRefusalsNeverStartTheWindow) {
  Outcome help = run_binary({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
  EXPECT_EQ(help.err, "");
  Outcome version = run_binary({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "telvane 0.2.12\n");
  // A refusal goes to standard error with status 2 and leaves standard output empty, while help
  // and version do the opposite with status 0.
  Outcome bogus = run_binary({"--headless", "--bogus"}, {});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.out, "");
  EXPECT_TRUE(bogus.err.starts_with("telvane: The following argument was not expected: --bogus\n")) << bogus.err;
  EXPECT_NE(bogus.err.find("Usage: telvane"), std::string::npos);
}

TEST(CommandLineProgram, AFailedStartSaysWhyOnStandardError) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("telvane-cl-" + std::to_string(::getpid()));
  std::string data = "--data-dir=" + dir.string();
  // The first case is headless, so a missing display cannot stop it before the browser is looked
  // for. The second has no --headless and loses both display variables, so it fails on the
  // display.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> unset;
    std::string says;
  } cases[] = {
      {{"--headless", "--browser=/nonexistent/chromium", data}, {},
       "telvane: error while running the application: the web view could not start: browser not found: "
       "/nonexistent/chromium\n"},
      {{data}, {"DISPLAY", "WAYLAND_DISPLAY"},
       "telvane: error while running the application: no display: $DISPLAY is not set (use --headless to run "
       "without one)\n"},
  };
  for (const auto& c : cases) {
    // Only what ends the program: the diagnostics are not copied.
    Outcome quiet = run_binary(c.args, {{"TELVANE_LOG_TEE", "0"}}, c.unset);
    EXPECT_EQ(quiet.status, 1) << quiet.err;
    // Compared whole, so a single extra line of diagnostics would fail the test.
    EXPECT_EQ(quiet.err, c.says);
    EXPECT_EQ(quiet.out, "");
  }
  // Where the system log cannot be reached, the diagnostics come along.
  if (!syslog_reachable()) {
    // The variable is removed so that the program decides for itself whether to copy. The output
    // then holds log lines as well as the final message, so both are searched for.
    Outcome copied = run_binary(cases[0].args, {}, {"TELVANE_LOG_TEE"});
    EXPECT_EQ(copied.status, 1);
    EXPECT_NE(copied.err.find("[shell] web view start failed error=browser not found"), std::string::npos)
        << copied.err;
    EXPECT_NE(copied.err.find(cases[0].says), std::string::npos);
  }
  // Removing a directory that was never created is not an error, so this holds whether or not a
  // run got as far as making it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::shell
