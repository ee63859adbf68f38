// The browser child: Chromium started with its own profile and the DevTools
// pipe on its descriptors 3 (commands in) and 4 (responses and events out).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tv::shell::chromium {

struct BrowserLaunch {
  std::string executable;      // for example /usr/bin/chromium
  std::string profile_dir;     // --user-data-dir
  std::string start_url;       // the placeholder the window opens on
  int width = 0;
  int height = 0;
  bool headless = false;
  bool sandbox = true;            // off only where Chromium cannot have it: as root
  std::optional<int> debug_port;  // tests only: a loopback DevTools port beside the pipe
  bool keyring = false;           // keep the profile's encryption key in the desktop keyring
  std::vector<std::string> extra_args;
};

// The switches Chromium is started with, executable first.
std::vector<std::string> browser_argv(const BrowserLaunch& launch);

// Chromium refuses to start its sandbox as root: true when this process is not root.
bool sandbox_available();

class BrowserProcess {
 public:
  BrowserProcess() = default;
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  ~BrowserProcess();

  // Starts the child; every descriptor but 0-2 and the pipe ends is closed in it.
  static std::expected<BrowserProcess*, std::string> spawn(const BrowserLaunch& launch, BrowserProcess& into);

  pid_t pid() const { return pid_; }
  int command_fd() const { return to_browser_; }     // we write commands here
  int event_fd() const { return from_browser_; }     // we read responses and events here

  // Closes our end of the command pipe; Chromium then exits by itself.
  void close_commands();
  // Waits for the child to end; true when it did within `timeout`.
  bool wait_exit(std::chrono::milliseconds timeout);
  // SIGKILL and reap, when it is still running.
  void kill_now();
  std::optional<int> exit_status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::optional<int> status_;
};

}  // namespace tv::shell::chromium
