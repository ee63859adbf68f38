// The start-up's context thread and its fatal path.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "src/app_context.h"
#include "src/lib.h"

namespace tv {
namespace {

// Checks that build_context_on_thread runs the builder it is given on a separate, named thread
// with a large stack and hands its result back, and that a builder that throws ends the process.
TEST(Startup, ContextIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  pthread_t caller = pthread_self();
  bool other_thread = false;
  auto ctx = build_context_on_thread([&] {
    pthread_attr_t attr;
    // The attributes are read inside the callback, because only there is pthread_self() the
    // builder's thread.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
    return build_app_context();
  });
  EXPECT_EQ(ctx.config.product_name, "Telvane");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8U * 1024 * 1024);
  EXPECT_STREQ(name, "app-context");
}

TEST(StartupDeathTest, AFailedBuildEndsTheProcessWithStatus101) {
  // The threadsafe style runs the test binary anew for the child, which matters because the
  // statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_thread([]() -> shell::AppContext { throw std::runtime_error("bad version"); }),
              ::testing::ExitedWithCode(101), "building the application context failed: bad version");
}

}  // namespace
}  // namespace tv
