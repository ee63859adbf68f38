// The folder walk of batch sends.
#include <sys/stat.h>

#include <algorithm>

#include "tests/native/file_fixture.h"

namespace tv {
namespace {

// Builds small trees in the fixture's folder, sends them through the `file_list_dir` command and
// checks the JSON reply. The cases cover which entries are listed and in what order, how deep the
// walk goes, how `maxFiles` bounds it, and the error texts. The helpers build the request and pull
// the relative paths and the `truncated` flag out of a successful reply.
class FileListDirTest : public test::FileFixture {
 protected:
  // `max` is pasted in as raw JSON, so "null" sends a null; an empty string leaves `maxFiles` out
  // altogether.
  Reply list(const std::string& path, const std::string& max = "") {
    return call("file_list_dir", R"({"args":{"path":)" + test::q(path) + (max.empty() ? "" : ",\"maxFiles\":" + max) +
                                     "}}");
  }
  static std::vector<std::string> rel_paths(const Reply& r) {
    auto doc = json::parse(r.json);
    std::vector<std::string> out;
    if (!doc) return out;
    for (const auto& f : doc->root().find("files")->items) out.emplace_back(f.find("relPath")->str);
    return out;
  }
  static bool truncated(const Reply& r) { return json::parse(r.json)->root().find("truncated")->boolean; }
};

TEST_F(FileListDirTest, ListsRegularFilesSortedBytewise) {
  write_file("root/a.txt", "12345");
  write_file("root/B.txt", "1");
  write_file("root/a/b", "12");
  write_file("root/.env", "secret");
  write_file("root/.git/config", "x");
  write_file("root/sub/.hidden", "x");
  write_file("root/\xFFodd/f", "123");
  std::filesystem::create_symlink(p("root/a.txt"), p("root/link.txt"));
  std::filesystem::create_directory_symlink(p("root/sub"), p("root/linkdir"));
  ASSERT_EQ(::mkfifo(p("root/pipe").c_str(), 0600), 0);

  // The trailing slash must not leak into the reply: `dirName` is still "root" and paths hold no
  // double slash.
  auto r = list(p("root") + "/");
  ASSERT_TRUE(r.ok) << r.json;
  // In bytes 'B' (0x42) sorts before 'a' (0x61), and "a.txt" before "a/b" because '.' is 0x2E and
  // '/' 0x2F. The 0xFF byte is not valid UTF-8 and comes back as U+FFFD.
  EXPECT_EQ(rel_paths(r), (std::vector<std::string>{"B.txt", "a.txt", "a/b", "\xEF\xBF\xBDodd/f"}));
  auto doc = json::parse(r.json);
  const auto& root = doc->root();
  EXPECT_EQ(root.find("dirName")->str, "root");
  // 5 + 1 + 2 + 3 bytes; skipped entries add nothing.
  EXPECT_EQ(root.find("totalBytes")->u, 11U);
  EXPECT_FALSE(root.find("truncated")->boolean);
  EXPECT_EQ(root.find("files")->items[2].find("path")->str, p("root") + "/a/b");
  EXPECT_EQ(root.find("files")->items[2].find("size")->u, 2U);
}

TEST_F(FileListDirTest, DepthSixteenIsListedSeventeenIsNot) {
  std::string rel = "root";
  // Each level holds one file, so the file count equals the deepest level listed.
  for (int depth = 1; depth <= 17; ++depth) {
    rel += "/d" + std::to_string(depth);
    write_file(rel + "/f" + std::to_string(depth), "x");
  }
  auto files = rel_paths(list(p("root")));
  ASSERT_EQ(files.size(), 16U);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with("/d16/f16"); }),
            1);
  for (const auto& f : files) EXPECT_EQ(f.find("d17"), std::string::npos) << f;
}

TEST_F(FileListDirTest, TheLimit) {
  for (int k = 0; k < 3; ++k) write_file("three/f" + std::to_string(k), "x");
  auto exact = list(p("three"), "3");
  EXPECT_EQ(rel_paths(exact).size(), 3U);
  EXPECT_FALSE(truncated(exact));
  write_file("three/.hidden", "x");
  // A hidden entry after the third file is past the limit; before them it is just skipped.
  std::vector<std::string> order;
  // Directory order is unspecified, so the expected flag is derived from it; the folder must not
  // change before the next listing.
  for (const auto& e : std::filesystem::directory_iterator(p("three"))) order.push_back(e.path().filename());
  auto over = list(p("three"), "3");
  EXPECT_EQ(rel_paths(over).size(), 3U);
  EXPECT_EQ(truncated(over), order.back() == ".hidden");
  write_file("three/f3", "x");
  auto four = list(p("three"), "3");
  EXPECT_EQ(rel_paths(four).size(), 3U);
  EXPECT_TRUE(truncated(four));

  // Zero acts as a limit of one.
  auto zero = list(p("three"), "0");
  EXPECT_EQ(rel_paths(zero).size(), 1U);
  EXPECT_TRUE(truncated(zero));
  EXPECT_EQ(rel_paths(list(p("three"), "null")).size(), 4U);

  std::filesystem::create_directories(p("many"));
  // 10001 files, one more than the largest limit honoured.
  for (int k = 0; k <= 10000; ++k) write_file("many/" + std::to_string(k), "");
  auto absent = list(p("many"));
  EXPECT_EQ(rel_paths(absent).size(), 1000U);
  EXPECT_TRUE(truncated(absent));
  auto huge = list(p("many"), "50000");
  EXPECT_EQ(rel_paths(huge).size(), 10000U);
  EXPECT_TRUE(truncated(huge));
}

TEST_F(FileListDirTest, Failures) {
  write_file("plain.txt", "x");
  EXPECT_EQ(list(p("plain.txt")).json, test::q("io: not a directory: " + p("plain.txt")));
  auto missing = list(p("nothing"));
  EXPECT_TRUE(missing.json.starts_with("\"io: ")) << missing.json;
  EXPECT_EQ(list("/").json, test::q("forbidden path: /"));
  // Must follow the refusal above, which needs "/" ungranted.
  stores.paths->grant({"/"}, true);  // as if the user picked it
  // The root has no last component to name it, hence "folder"; the limit of 1 keeps the walk
  // short.
  EXPECT_EQ(list("/", "1").json.find(R"({"dirName":"folder",)"), 0U);
  EXPECT_EQ(call("file_list_dir", R"({"args":{"path":"/","maxFiles":-1}})").json,
            test::q("invalid args `args` for command `file_list_dir`: invalid value: integer `-1`, expected u32"));
}

}  // namespace
}  // namespace tv
