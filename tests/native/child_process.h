// Runs a part of a test in a child process: to stop it dead at a chosen point, or to give
// it a mount namespace of its own for a small file system (a full disk, say) that nothing
// else sees. Failures of the part are reported by the child and fail the test here.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace tv::test {

// Runs `body` in a child that ends with 0 unless one of its checks failed, or earlier when
// the body ends it with std::_Exit. Answers the child's exit status (-1 when it did not exit).
inline int in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    body();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `body` in a child with a mount namespace of its own. False when none could be made (not
// root, say): nothing ran.
inline bool in_own_mount_namespace(const std::function<void()>& body) {
  constexpr int kNoNamespace = 77;
  const int status = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::_Exit(kNoNamespace);
    }
    body();
  });
  if (status == kNoNamespace) return false;
  EXPECT_EQ(status, 0) << "the part in its own mount namespace failed";
  return true;
}

}  // namespace tv::test
