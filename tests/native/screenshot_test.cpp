// screenshot_save: data URLs and plain base64, the folder under HOME or /tmp, and file
// names that must stay inside the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "src/base/base64.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "src/screenshot.h"
#include "tests/native/harness.h"
#include "tests/native/scoped_env.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The PNG signature followed by plain text. It is no valid picture, which is enough because the
// bytes are stored without being parsed. The signature's CR, LF and high byte would show up a text
// conversion.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "fake picture";

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telvane-shot-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    folder = home / "Documents" / "Telvane-Screenshots";
  }
  void TearDown() override { fs::remove_all(home); }
  std::expected<std::string, std::string> save(std::string_view name, std::string_view b64) {
    // HOME goes in as an argument, so these cases leave the process environment alone.
    return save_screenshot(home.c_str(), name, b64);
  }
  // Nothing but `names` in the folder: no temporary file left behind.
  void expect_folder_holds(std::set<std::string> names) {
    std::set<std::string> seen;
    // The iterator throws when the folder does not exist, so call this only once something has
    // created it.
    for (const auto& e : fs::directory_iterator(folder)) seen.insert(e.path().filename().string());
    EXPECT_EQ(seen, names);
  }
  fs::path home, folder;
};

TEST_F(Screenshot, DataUrlAndPlainBase64) {
  auto r = save("screenshot_20240101_120000.png", "data:image/png;base64," + base64::encode(kPng));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (folder / "screenshot_20240101_120000.png").string());
  EXPECT_TRUE(r->ends_with("Telvane-Screenshots/screenshot_20240101_120000.png"));
  EXPECT_EQ(slurp(*r), kPng);

  // Whatever the bytes and the name's extension, they are written as decoded.
  r = save("remote_clip_1.jpg", base64::encode(std::string_view("anything")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(*r), "anything");
  // Only the first ";base64," counts.
  r = save("twice.png", "x;base64," + base64::encode(std::string_view(";base64,")));
  // The payload is O2Jhc2U2NCw=, which turns into the marker only when decoded. Getting the marker
  // back shows that decoded bytes are not searched for it again.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(*r), ";base64,");
  expect_folder_holds({"screenshot_20240101_120000.png", "remote_clip_1.jpg", "twice.png"});
}

TEST_F(Screenshot, DecodingFailures) {
  // The first payload has 11 characters after the prefix and lacks its final "=". In the second,
  // symbol 10 is the line break at offset 4, so white space is not skipped. Five characters leave
  // one over, too few for a byte. Symbol 45 is "-", from the URL-safe alphabet, which is not
  // accepted.
  struct Case {
    std::string b64;
    std::string error;
  } cases[] = {
      {"data:image/png;base64,iVBORw0KGgo", "base64 解码失败: Invalid padding"},
      {"QUJD\n", "base64 解码失败: Invalid symbol 10, offset 4."},
      {"QUJDR", "base64 解码失败: Invalid input length: 5"},
      {"QU-D", "base64 解码失败: Invalid symbol 45, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = save("x.png", c.b64);
    ASSERT_FALSE(r) << c.b64;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(folder));  // decoding comes before the folder
}

// Two pictures taken within one second get one name from the page: both are kept.
TEST_F(Screenshot, SavingAgainKeepsBothUnderFreeNames) {
  // Each pair is the name asked for and the name stored, saved in this order into one folder. The
  // counter goes before the extension, or at the end when there is none.
  const std::pair<std::string, std::string> cases[] = {
      {"same.png", "same.png"},
      {"same.png", "same (1).png"},
      {"same.png", "same (2).png"},
      {"noext", "noext"},
      {"noext", "noext (1)"},
  };
  int k = 0;
  for (const auto& [name, stored] : cases) {
    const std::string content = "picture " + std::to_string(++k);
    auto r = save(name, base64::encode(std::string_view(content)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (folder / stored).string());
  }
  k = 0;
  // Reading back waits until all five are saved, so a later save that overwrote an earlier one
  // would show.
  for (const auto& [name, stored] : cases) EXPECT_EQ(slurp(folder / stored), "picture " + std::to_string(++k));
  expect_folder_holds({"same.png", "same (1).png", "same (2).png", "noext", "noext (1)"});
}

TEST_F(Screenshot, EmptyDataWritesAnEmptyFile) {
  auto r = save("empty.png", "data:image/png;base64,");
  ASSERT_TRUE(r) << r.error();
  // Nothing after the marker decodes to zero bytes, which is a success and not a decoding error.
  EXPECT_EQ(fs::file_size(*r), 0U);
}

TEST_F(Screenshot, NamesThatWouldLeaveTheFolderAreRefused) {
  // The last name needs its explicit length of 3: built from the bare literal, the view would end
  // at the zero byte and be the harmless name "a".
  for (std::string_view name : std::vector<std::string_view>{"../escape.png", "../../escape.png", "a/b.png", "/etc/x",
                                                             "..", ".", "", std::string_view("a\0b", 3)}) {
    auto r = save(name, base64::encode(kPng));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "写入截图文件失败: invalid file name");
  }
  EXPECT_FALSE(fs::exists(home / "Documents" / "escape.png"));
  EXPECT_FALSE(fs::exists(home / "escape.png"));
  EXPECT_FALSE(fs::exists(home / "Documents")) << "refused before anything touches the disk";
  // Dots inside a plain name are fine.
  EXPECT_TRUE(save("..png", base64::encode(kPng)));
}

TEST_F(Screenshot, FolderAndWriteFailures) {
  {
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // save runs into it.
    std::ofstream(home / "Documents") << "a file where the folder should be";
    auto r = save("x.png", base64::encode(kPng));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("创建截图目录失败: ")) << r.error();
    // The blocking file has to go, or create_directories below would fail as well.
    fs::remove(home / "Documents");
  }
  fs::create_directories(folder / "taken.png");
  auto beside = save("taken.png", base64::encode(kPng));  // a folder takes the name as a file would
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(*beside, (folder / "taken (1).png").string());
  // The name is 304 bytes long, above the 255 that common Linux file systems allow. The folder
  // exists by now, so the error comes from the file step and has its prefix.
  auto r = save(std::string(300, 'n') + ".png", base64::encode(kPng));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入截图文件失败: File name too long");
  expect_folder_holds({"taken.png", "taken (1).png"});  // no temporary file stays
}

TEST(ScreenshotDir, HomeOrTmp) {
  EXPECT_EQ(screenshot_dir("/home/u"), "/home/u/Documents/Telvane-Screenshots");
  EXPECT_EQ(screenshot_dir("/home/u/"), "/home/u/Documents/Telvane-Screenshots");
  EXPECT_EQ(screenshot_dir(nullptr), "/tmp/Telvane-Screenshots");
  // The bytes ff and fe never occur in UTF-8; such a HOME is treated as if there were none.
  EXPECT_EQ(screenshot_dir("/home/\xff\xfe"), "/tmp/Telvane-Screenshots");
  // An empty or relative HOME would put the folder wherever the process happens to run.
  EXPECT_EQ(screenshot_dir(""), "/tmp/Telvane-Screenshots");
  EXPECT_EQ(screenshot_dir("home/u"), "/tmp/Telvane-Screenshots");
}

// Without HOME the folder lies in a place every user can write to: it is made ours alone, and
// one that someone else put there first is not used.
class SharedPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telvane-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    folder = root / "Telvane-Screenshots";
  }
  void TearDown() override { fs::remove_all(root); }
  std::expected<std::string, std::string> save(std::string_view name) {
    // A null home selects the shared place, and the last argument moves that place from /tmp to
    // this test's root, so the real folder is not touched.
    return save_screenshot(nullptr, name, base64::encode(kPng), root.string());
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    // lstat reports on a link itself, so a link in the folder's place would not show the mode of
    // its target.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  fs::path root, folder;
};

TEST_F(SharedPlace, TheFolderIsCreatedOrTightenedToTheOwnerAlone) {
  auto r = save("a.png");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (folder / "a.png").string());
  EXPECT_EQ(mode(folder), 0700U);
  EXPECT_EQ(slurp(*r), kPng);
  // Loosened between two saves: the check has to run on each save, not just when the folder is
  // created.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_TRUE(save("b.png"));
  EXPECT_EQ(mode(folder), 0700U);
}

TEST_F(SharedPlace, ALinkAFileOrAnotherUsersFolderIsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  // The link leads to an empty folder of this same user, so being a link is the sole ground for
  // refusal.
  fs::create_directory_symlink(elsewhere, folder);
  auto r = save("a.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建截图目录失败: " + folder.string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // This removes the link and leaves its target, clearing the name for the next case.
  fs::remove(folder);

  std::ofstream(folder) << "not a folder";
  r = save("a.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建截图目录失败: " + folder.string() + " is not a folder");
  fs::remove(folder);

  fs::create_directory(folder);
  // Without the privilege to change owners the test stops here as skipped; the link and file cases
  // have already been checked.
  if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  r = save("a.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建截图目录失败: " + folder.string() + " belongs to another user");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(ScreenshotCommand, ThroughTheHostWithAndWithoutHome) {
  char tmpl[] = "/tmp/telvane-shot-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  // The second half writes to the real /tmp folder, which other runs may share. The process id
  // keeps the name free; a taken one would be stored as "shot_… (1).png" and break the exact
  // comparison.
  const std::string name = "shot_" + std::to_string(::getpid()) + ".png";
  // Two requests go in one input. The second lacks base64Png, and its error must follow the first
  // reply whether HOME is set or not.
  const std::string request = R"({"id":1,"cmd":"screenshot_save","payload":{"filename":")" + name +
                              R"(","base64Png":"data:image/png;base64,)" + base64::encode(kPng) + "\"}}\n" +
                              R"({"id":2,"cmd":"screenshot_save","payload":{"filename":"x.png"}})" "\n";
  const std::string missing =
      R"({"id":2,"err":"invalid args `base64Png` for command `screenshot_save`: command screenshot_save missing required key base64Png"})"
      "\n";
  {
    test::ScopedEnv env;
    env.set("HOME", home.string());
    const fs::path file = home / "Documents" / "Telvane-Screenshots" / name;
    EXPECT_EQ(test::run_stdio(request), R"({"id":1,"ok":")" + file.string() + "\"}\n" + missing);
    EXPECT_EQ(slurp(file), kPng);
  }
  {
    test::ScopedEnv env;
    env.unset("HOME");
    const fs::path file = fs::path("/tmp/Telvane-Screenshots") / name;
    EXPECT_EQ(test::run_stdio(request), R"({"id":1,"ok":")" + file.string() + "\"}\n" + missing);
    EXPECT_EQ(slurp(file), kPng);
    // Only the file is removed, since the shared folder may hold pictures from elsewhere.
    fs::remove(file);
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace tv
