/*
 * Puts a pipe in place of standard output and another in place of standard error, each with a
 * detached thread that cuts the bytes into lines for syslog. redirect_logs_to_syslog first saves
 * the old standard error, which is both the optional copy target of the two pumps and the direct
 * way out for print_fatal.
 */
#include "log_redirect.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../src/log.h"

namespace tv::shell {

namespace {

// The standard error the process started with, once the logs are redirected.
std::atomic<int> g_original_stderr{-1};

bool syslog_reachable() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, _PATH_LOG, sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool copy_to_stderr(int original) {
  const char* env = std::getenv("TELVANE_LOG_TEE");
  if (env && std::string_view(env) == "1") return true;
  if (env && std::string_view(env) == "0") return false;
  return ::isatty(original) == 1 || !syslog_reachable();
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void pump(int fd, int priority, int tee) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (tee >= 0) (void)!::write(tee, buf, static_cast<std::size_t>(n));
    // A read can end in the middle of a line. The tail waits in pending for the next read, and
    // what is left at the end goes out as a last record.
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      syslog(priority, "%.*s", static_cast<int>(nl - start), pending.data() + start);
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) syslog(priority, "%s", pending.c_str());
}

bool redirect(int target, int priority, int tee) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // dup2 leaves target open across exec, so child programs log through the pipe as well, while
  // O_CLOEXEC keeps the pipe's own two ends from them.
  if (::dup2(fds[1], target) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  ::close(fds[1]);
  std::thread(pump, fds[0], priority, tee).detach();
  return true;
}

}  // namespace

void redirect_logs_to_syslog() {
  // Must come before the redirects, which replace this descriptor. The 3 keeps the copy clear of
  // the standard ones.
  int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int tee = original >= 0 && copy_to_stderr(original) ? original : -1;
  g_original_stderr = original;
  openlog("telvane", LOG_PID, LOG_USER);
  // On a pipe stdio would otherwise hold lines back until its buffer is full.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  redirect(STDOUT_FILENO, LOG_INFO, tee);
  redirect(STDERR_FILENO, LOG_ERR, tee);
}

void print_fatal(std::string_view line) {
  std::string text = "telvane: " + std::string(line) + "\n";
  int original = g_original_stderr;
  // Goes past the pipe, since the process may end before the pump thread has read it.
  write_all(original >= 0 ? original : STDERR_FILENO, text);
  if (original >= 0) syslog(LOG_ERR, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace tv::shell
