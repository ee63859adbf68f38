#include "shell/hosts/chromium/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "shell/hosts/chromium/keyring.h"

extern char** environ;

namespace tv::shell::chromium {

namespace {

// A copy of `fd` numbered 10 or above, so the child's dup2 onto 3 and 4 cannot clobber it.
int move_high(int fd) {
  if (fd >= 10) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

}  // namespace

std::vector<std::string> browser_argv(const BrowserLaunch& l) {
  std::vector<std::string> a = {l.executable};
  if (!l.sandbox) a.push_back("--no-sandbox");
  a.insert(a.end(), {
      // Also keeps the warning bar about --no-sandbox and other switches off the window.
      "--test-type",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      password_store_switch(l.keyring),
      "--user-data-dir=" + l.profile_dir,
      "--remote-debugging-pipe",
      "--window-size=" + std::to_string(l.width) + "," + std::to_string(l.height),
  });
  if (l.headless) a.push_back("--headless");
  if (l.debug_port) {
    a.push_back("--remote-debugging-port=" + std::to_string(*l.debug_port));
    a.push_back("--remote-debugging-address=127.0.0.1");
  }
  // Chromium takes the last --disable-features, --enable-features and --force-fieldtrials it is
  // given, so the host's and the caller's go as one list each.
  // - The page relays input to another computer: the tasks that seal and send a click must not
  //   wait for the local frame an input would otherwise get first.
  // - Freed blocks of 64 KiB and more are kept for reuse rather than handed back to the system one
  //   by one: each hand-back interrupts every core the process runs on, and the network service,
  //   which carries the channels' packets and the bridge's socket, spent most of its time so
  //   while a picture streams.
  // - The peer connection's sockets hold 2 MiB of arriving packets instead of 64 KiB (the size is
  //   in KiB): a picture comes as a burst of a few hundred KiB on the unreliable channel, and what
  //   the socket cannot hold while the network service is busy is lost with the whole picture.
  struct Merged {
    std::string_view flag;
    std::string list;
    std::string_view separator;
  };
  Merged lists[] = {{"--disable-features=", "DeferRendererTasksAfterInput", ","},
                    {"--enable-features=", "PartitionAllocLargeEmptySlotSpanRing", ","},
                    {"--force-fieldtrials=", "WebRTC-SetSocketReceiveBuffer/Enabled-2048/", ""}};
  for (const auto& arg : l.extra_args) {
    Merged* into = nullptr;
    for (auto& m : lists) {
      if (arg.starts_with(m.flag)) into = &m;
    }
    if (!into) {
      a.push_back(arg);
    } else if (arg.size() > into->flag.size()) {
      into->list += into->separator;
      into->list += arg.substr(into->flag.size());
    }
  }
  for (const auto& m : lists) a.push_back(std::string(m.flag) + m.list);
  a.push_back("--app=" + l.start_url);
  return a;
}

bool sandbox_available() { return ::geteuid() != 0; }

BrowserProcess::~BrowserProcess() {
  kill_now();
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

std::expected<BrowserProcess*, std::string> BrowserProcess::spawn(const BrowserLaunch& launch, BrowserProcess& p) {
  if (::access(launch.executable.c_str(), X_OK) != 0) {
    return std::unexpected("browser not found: " + launch.executable);
  }
  int commands[2], events[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(events, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  for (int* fd : {&commands[0], &commands[1], &events[0], &events[1]}) *fd = move_high(*fd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies; every other descriptor is closed in the child.
  posix_spawn_file_actions_adddup2(&fa, commands[0], 3);
  posix_spawn_file_actions_adddup2(&fa, events[1], 4);
  posix_spawn_file_actions_addclosefrom_np(&fa, 5);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = browser_argv(launch);
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, launch.executable.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(commands[0]);
  ::close(events[1]);
  if (rc != 0) {
    ::close(commands[1]);
    ::close(events[0]);
    return std::unexpected("cannot start " + launch.executable + ": " + std::strerror(rc));
  }
  p.pid_ = pid;
  p.to_browser_ = commands[1];
  p.from_browser_ = events[0];
  return &p;
}

void BrowserProcess::close_commands() {
  if (to_browser_ >= 0) {
    ::close(to_browser_);
    to_browser_ = -1;
  }
}

bool BrowserProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void BrowserProcess::kill_now() {
  if (pid_ < 0) return;
  if (wait_exit(std::chrono::milliseconds(0))) return;
  ::kill(pid_, SIGKILL);
  wait_exit(std::chrono::seconds(5));
}

}  // namespace tv::shell::chromium
