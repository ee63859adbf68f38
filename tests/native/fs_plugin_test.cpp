// The file-system plugin as the page meets it (here through the stdio host): the data
// folder, never the web view's profile inside it, and only answers the bridge can carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/app.h"
#include "src/base/json.h"
#include "src/base/utf8.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Runs the telvane binary once per call against a temporary data folder holding a made-up web view
// profile, and compares whole answer lines with the expected JSON. SetUp builds the folder, call()
// wraps a command and its payload into one request line, and refused() builds the error expected
// for a path. Each call is a new process, so state passes from one call to the next only on disk.
class FsPluginTest : public ::testing::Test {
 protected:
  fs::path dir;
  fs::path profile;

  void SetUp() override {
    // mkdtemp needs the six trailing X characters and overwrites them in place, so this has to be
    // a writable string; afterwards it holds the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "telvane-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    profile = dir / shell::kProfileFolder;
    fs::create_directories(profile / "Default");
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // a child process looks for them.
    std::ofstream(profile / "Default" / "Cookies") << "cookies";
    std::ofstream(profile / "Local State") << "{}";
  }
  void TearDown() override { fs::remove_all(dir); }

  // One call's answer line, without its line break.
  std::string call(const std::string& cmd, const std::string& payload, std::string data_dir = "") {
    // The payload is spliced in as raw JSON, so it must be a complete value with its strings
    // already quoted.
    std::string out = test::run_stdio(R"({"id":1,"cmd":")" + cmd + R"(","payload":)" + payload + "}\n", nullptr,
                                      {"--data-dir=" + (data_dir.empty() ? dir.string() : data_dir)});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The path comes back as the request spelled it, not resolved: webview//Default/./Cookies keeps
  // its double slash and its dot.
  static std::string refused(const std::string& path) {
    return R"({"id":1,"err":)" + json::quote("forbidden path: " + path) + "}";
  }
};

TEST_F(FsPluginTest, TheWebViewProfileIsDeniedReadAndWrite) {
  const std::string abs = profile.string();
  // extra is raw JSON starting with a comma, placed after the path member, as in
  // {"path":"webview","recursive":true}.
  const struct {
    const char* cmd;
    std::string path;
    std::string extra;
  } cases[] = {
      {"read_file", "webview/Default/Cookies", ""},
      {"read_text_file", "webview/Local State", ""},
      {"read_file", abs + "/Default/Cookies", ""},
      {"read_file", "webview//Default/./Cookies", ""},
      {"read_file", "Telvane/../webview/Default/Cookies", ""},
      {"exists", "webview/Default/Cookies", ""},
      {"size", "webview/Default/Cookies", ""},
      {"read_dir", "webview", ""},
      {"write_text_file", "webview/Default/Cookies", R"(,"contents":"x")"},
      {"write_file", "webview/Default/probe", R"(,"contents":"AA==")"},
      {"write_text_file", "webview/Local State", R"(,"contents":"{}","append":true)"},
      {"mkdir", "webview/Default/sub", R"(,"recursive":true)"},
      {"remove", "webview/Default/Cookies", ""},
      {"remove", "webview", R"(,"recursive":true)"},
      // Removing a folder above it would take the profile with it.
      {"remove", dir.string(), R"(,"recursive":true)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("fs." + std::string(c.cmd), R"({"path":)" + json::quote(c.path) + c.extra + "}"), refused(c.path))
        << c.cmd << " " << c.path;
  }
  // A matching refusal does not show that the disk was left alone, so the profile's content is
  // checked as well.
  std::ifstream cookies(profile / "Default" / "Cookies");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cookies), {}), "cookies");
  EXPECT_FALSE(fs::exists(profile / "Default" / "probe"));
  EXPECT_FALSE(fs::exists(profile / "Default" / "sub"));

  // The page's own files in the data folder stay its own.
  EXPECT_EQ(call("fs.mkdir", R"({"path":"Telvane","recursive":true})"), R"({"id":1,"ok":null})");
  EXPECT_EQ(call("fs.write_text_file", R"({"path":"Telvane/device-fp.txt","contents":"m-1"})"), R"({"id":1,"ok":null})");
  EXPECT_EQ(call("fs.read_text_file", R"({"path":"Telvane/device-fp.txt"})"), R"({"id":1,"ok":"m-1"})");
  EXPECT_EQ(call("fs.remove", R"({"path":"Telvane","recursive":true})"), R"({"id":1,"ok":null})");
}

TEST_F(FsPluginTest, AnswersAreUtf8AndATextReadOfOtherBytesFails) {
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  std::ofstream(dir / "bad.txt", std::ios::binary) << "a\xff" "b";
  std::ofstream(dir / "odd\xfe.txt") << "x";
  EXPECT_EQ(call("fs.read_text_file", R"({"path":"bad.txt"})"),
            R"({"id":1,"err":)" + json::quote("not a text file (not UTF-8): " + (dir / "bad.txt").string()) + "}");
  // The bytes 61 ff 62 are Yf9i in base64, so the byte that fails as text survives here.
  EXPECT_EQ(call("fs.read_file", R"({"path":"bad.txt"})"), R"({"id":1,"ok":"Yf9i"})");
  const std::string listed = call("fs.read_dir", R"({"path":)" + json::quote(dir.string()) + "}");
  EXPECT_TRUE(utf8::valid(listed)) << listed;
  // The byte fe can't occur in UTF-8, so the listing carries U+FFFD (ef bf bd) in its place.
  EXPECT_NE(listed.find(R"("name":"odd)" "\xEF\xBF\xBD" R"(.txt")"), std::string::npos) << listed;
}

// A data folder named relative to the working folder is the same folder to every scope.
TEST_F(FsPluginTest, ARelativeDataFolderIsTheFolderItNames) {
  // The child inherits this process's working folder, so the relative name leads both to the same
  // place.
  const std::string relative = fs::relative(dir, fs::current_path()).string();
  ASSERT_NE(relative.front(), '/');
  EXPECT_EQ(call("fs.write_text_file", R"({"path":"mine.txt","contents":"m"})", relative), R"({"id":1,"ok":null})");
  // Written by a relative path and read back by the absolute one, which works only if both resolve
  // to one file.
  EXPECT_EQ(call("fs.read_text_file", R"({"path":)" + json::quote((dir / "mine.txt").string()) + "}", relative),
            R"({"id":1,"ok":"m"})");
  EXPECT_EQ(call("path.resolve_directory", R"({"directory":"appData"})", relative),
            R"({"id":1,"ok":)" + json::quote(dir.string()) + "}");
  EXPECT_EQ(call("fs.read_file", R"({"path":"webview/Default/Cookies"})", relative),
            refused("webview/Default/Cookies"));
}

}  // namespace
}  // namespace tv
