// The desktop window: Chromium as the web view, driven over the DevTools pipe.
// SIGTERM and SIGINT end it cleanly (the browser is closed first).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "shell/hosts/chromium/host.h"
#include "shell/hosts/hosts.h"
#include "src/base/log.h"
#include "src/base/private_dir.h"

namespace tv::shell {

namespace {

// The read end [0] belongs to the watcher thread and the write end [1] to the signal handler; both
// are -1 while no host runs.
int g_signal_pipe[2] = {-1, -1};

// Only write() is called here because a handler may call nothing but async-signal-safe functions.
// errno is put back since the interrupted code may be about to read it.
void on_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_signal_pipe[1] >= 0) (void)!::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

HostResult run_chromium_host(App& app) {
  const LaunchOptions& o = launch_options();
  if (app.data_dir().empty()) return std::unexpected(app.data_dir_error());
  if (auto ready = ensure_private_dir(app.data_dir()); !ready) {
    return std::unexpected("the data folder is unavailable: " + ready.error());
  }
  chromium::HostSettings s;
  s.browser = o.browser;
  s.profile_dir = profile_dir(app.data_dir());
  s.headless = o.headless;
  s.debug_port = o.debug_port;
  s.socket = o.bridge_socket;
  s.extra_browser_args = o.browser_args;
  s.opener = o.opener;

  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("no signal pipe"));
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  struct sigaction old_term {}, old_int {};
  ::sigaction(SIGTERM, &sa, &old_term);
  ::sigaction(SIGINT, &sa, &old_int);

  HostResult status = 0;
  {
    // The watcher holds a reference to the host, so it is joined before this scope destroys it.
    chromium::ChromiumHost host(app, std::move(s));
    std::thread watcher([&host] {
      unsigned char b = 0;
      ssize_t n;
      do n = ::read(g_signal_pipe[0], &b, 1);
      while (n < 0 && errno == EINTR);
      // No signal is numbered 0, so a zero byte means the run ended by itself; SIGTERM arrives as
      // 15 and asks the host to stop.
      if (n == 1 && b != 0) {
        log::out("[shell] signal " + std::to_string(b) + "; closing");
        host.request_stop();
      }
    });
    status = host.run();
    // Wakes a watcher still blocked in read(), without which join() would wait for a signal.
    unsigned char zero = 0;
    (void)!::write(g_signal_pipe[1], &zero, 1);
    watcher.join();
  }
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  // The old handlers are restored before the pipe is closed, so a later signal does not write to a
  // reused descriptor number.
  for (int& fd : g_signal_pipe) {
    ::close(fd);
    fd = -1;
  }
  return status;
}

}  // namespace tv::shell
