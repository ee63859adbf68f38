// The helpers of harness.h, and the stdio host they drive.
#include "tests/native/harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

// Starts the telvane binary with pipes as its three standard streams, feeds it the input and
// collects its output until it ends. run_stdio sets up the pipes, serves them from three threads
// and then reaps the child.
extern char** environ;

namespace tv::test {

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string run_stdio(const std::string& input, std::string* stderr_out, const std::vector<std::string>& extra) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while the dup2 copies at 0, 1 and
  // 2 stay open. A child holding in[1] would never see its input end.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> args = {TELVANE_BINARY, "--ipc-stdio"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, TELVANE_BINARY, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::string err_text;
  // A full pipe blocks its writer, so both outputs are drained while the input is still being
  // written.
  std::thread err_reader([&] { err_text = read_all(err[0]); });
  std::thread writer([&] {
    std::string_view s = input;
    while (!s.empty()) {
      ssize_t n = ::write(in[1], s.data(), s.size());
      if (n <= 0) break;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  // End of file comes only once every write end is closed, including the parent's own copy of
  // out[1].
  std::string out_text = read_all(out[0]);
  writer.join();
  err_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << err_text;
  if (stderr_out) *stderr_out = err_text;
  return out_text;
}

}  // namespace tv::test
