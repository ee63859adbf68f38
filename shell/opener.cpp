/*
 * Checks web addresses by hand and starts a program with one as its only argument. is_web_address
 * and address_for_log build on web_scheme and host_of, and ProgramOpener::open refuses what
 * is_web_address refuses before it spawns anything. A detached thread reaps the child, so open
 * reports only whether the program could be started, not what became of the address.
 */
#include "opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace tv::shell {

namespace {

constexpr std::size_t kMaxAddress = 64 * 1024;

// The scheme's length with "://", when it is http or https in any case.
std::size_t web_scheme(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (starts("https://")) return 8;
  if (starts("http://")) return 7;
  return 0;
}

// The host of the authority after the scheme (no user information, no port).
std::string_view host_of(std::string_view url) {
  std::size_t start = web_scheme(url);
  if (start == 0) return {};
  std::string_view rest = url.substr(start);
  // After the scheme, u@host:80/x is cut to u@host:80, then to host:80, then to host. A bracketed
  // IPv6 host keeps its brackets and colons; without a closing bracket, npos + 1 wraps to 0 and
  // the host comes out empty, which the callers take as no web address.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

class ProgramOpener final : public Opener {
 public:
  explicit ProgramOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open(const std::string& url) override {
    if (!is_web_address(url)) return std::unexpected(std::string("not a web address"));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child reads nothing from the process's own standard input and gets no descriptor above
    // 2; standard output and standard error stay shared.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Blocked and ignored signals survive exec, so the child gets an empty mask and the default
    // SIGPIPE. Without the flags below, neither set would be applied.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = program_;
    std::string address = url;
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0) return std::unexpected("cannot start " + program_ + ": " + std::strerror(rc));
    // The desktop's opener hands the address to a browser and ends; nothing waits for it.
    std::thread([pid] {
      // Until someone waits for it, an ended child stays behind as a zombie.
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

bool is_web_address(std::string_view url) {
  if (url.size() > kMaxAddress || host_of(url).empty()) return false;
  for (unsigned char c : url) {
    // Refuses DEL and everything outside ASCII as well, so such characters must come
    // percent-encoded.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::string address_for_log(std::string_view url) {
  std::string_view host = host_of(url);
  if (host.empty()) return "(not a web address)";
  // User information and the port are left out too; the scheme keeps the case it was written in.
  return std::string(url.substr(0, web_scheme(url))) + std::string(host);
}

std::unique_ptr<Opener> make_program_opener(std::string program) {
  return std::make_unique<ProgramOpener>(std::move(program));
}

}  // namespace tv::shell
