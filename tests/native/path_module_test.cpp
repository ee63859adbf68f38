// The path module: where the application data and download folders lie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/native/harness.h"
#include "tests/native/scoped_env.h"

namespace tv {
namespace {

// Sends path.resolve_directory requests to the host over stdio and compares the first reply line
// with the exact JSON expected. The fixture points HOME and XDG_CONFIG_HOME into a temporary root,
// and each test then varies the environment, the user-dirs file or the launch arguments to see
// which source decides.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string resolve(const std::string& directory, const std::vector<std::string>& args = {}) {
  // The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
  auto out = lines(test::run_stdio(R"({"id":1,"cmd":"path.resolve_directory","payload":{"directory":")" +
                                       directory + "\"}}\n",
                                   nullptr, args));
  return out.empty() ? std::string() : out[0];
}

class PathModule : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("telvane-path-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "cfg");
    // XDG_DOWNLOAD_DIR has to go, because a value inherited from the desktop session would win
    // over the sources the tests set up.
    env_.set("HOME", (root_ / "home").string()).unset("XDG_DOWNLOAD_DIR").set("XDG_CONFIG_HOME", (root_ / "cfg").string());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  test::ScopedEnv env_;
};

TEST_F(PathModule, AppDataIsTheDataFolderOfTheLaunch) {
  EXPECT_EQ(resolve("appData", {"--data-dir=/srv/telvane-data"}), R"({"id":1,"ok":"/srv/telvane-data"})");
}

TEST_F(PathModule, DownloadFolderFromEnvironmentUserDirsOrHome) {
  EXPECT_EQ(resolve("download"), R"({"id":1,"ok":")" + (root_ / "home").string() + R"(/Downloads"})");
  // $HOME inside the file is expanded, giving <root>/home/Fetched. The file stays in place for the
  // next step, which shows that the environment variable outranks it.
  std::ofstream(root_ / "cfg" / "user-dirs.dirs") << "# written by a tool\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(resolve("download"), R"({"id":1,"ok":")" + (root_ / "home").string() + R"(/Fetched"})");
  env_.set("XDG_DOWNLOAD_DIR", "/mnt/dl");
  EXPECT_EQ(resolve("download"), R"({"id":1,"ok":"/mnt/dl"})");
}

TEST_F(PathModule, WithoutHomeOrForAnUnknownNameItFails) {
  env_.unset("HOME").unset("XDG_CONFIG_HOME").unset("XDG_DATA_HOME");
  EXPECT_EQ(resolve("download"), R"({"id":1,"err":"unknown path: download"})");
  // No data folder in a shared place such as /tmp instead.
  EXPECT_EQ(resolve("appData"), R"({"id":1,"err":"unknown path: appData"})");
  // and a relative file path, which would lie under it, reaches nothing
  EXPECT_EQ(test::run_stdio(R"({"id":1,"cmd":"fs.read_text_file","payload":{"path":"etc/hostname"}})" "\n"),
            R"({"id":1,"err":"forbidden path: etc/hostname"})" "\n");
  // The two errors differ: download and appData are known names that found no folder here, while
  // desktop is a name the command does not accept.
  EXPECT_EQ(resolve("desktop"), R"({"id":1,"err":"unknown directory: desktop"})");
}

}  // namespace
}  // namespace tv
