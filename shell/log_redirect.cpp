#include "log_redirect.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "../src/log.h"

namespace tv::shell {

namespace {

int g_original_err = -1;  // the standard error before the redirect, when not teed

void pump(int fd, int priority, int tee) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (tee >= 0) (void)!::write(tee, buf, static_cast<std::size_t>(n));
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
  const char* tee_env = std::getenv("TELVANE_LOG_TEE");
  int tee = (tee_env && std::string(tee_env) == "1") ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  if (tee < 0) g_original_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  openlog("telvane", LOG_PID, LOG_USER);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  redirect(STDOUT_FILENO, LOG_INFO, tee);
  redirect(STDERR_FILENO, LOG_ERR, tee);
}

void report_startup_failure(std::string_view line) {
  log::err(line);
  if (g_original_err < 0) return;
  std::string text = std::string(line) + "\n";
  (void)!::write(g_original_err, text.data(), text.size());
}

}  // namespace tv::shell
