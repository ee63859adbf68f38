// What a peer announces, bounded: the size against the chunk count, the bytes that came
// against the size, names in logs and in the inbox, and part files nobody owns.
#include <filesystem>
#include <set>

#include "src/file_receive.h"
#include "tests/native/file_receive_fixture.h"

namespace tv {
namespace {

using FileBoundsTest = test::FileReceiveFixture;

constexpr std::uint32_t kChunk = 32768;

TEST_F(FileBoundsTest, ASizeThatDoesNotFitTheChunkCountIsRefused) {
  struct Case {
    std::uint64_t size;
    std::uint32_t total;
    bool fits;
  } cases[] = {
      {0, 1, true},           {0, 0, true},           {1, 1, true},
      {kChunk, 1, true},      {kChunk + 1, 2, true},  {kChunk + 1, 1, false},  // too few chunks
      {kChunk, 2, false},     {1, 0, false},          {5, 3, false},           // more chunks than the size needs
      {999999999999999, 1, false},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const std::string sid = std::to_string(++id);
    auto r = begin_sized(sid, "f", c.total, c.size);
    if (c.fits) {
      EXPECT_EQ(r.json, "true") << c.size << " in " << c.total;
      EXPECT_EQ(by_id("file_receive_cancel", sid).json, "true");
    } else {
      EXPECT_EQ(r.json, test::q("record build: size " + std::to_string(c.size) + " does not fit " +
                                std::to_string(c.total) + " chunks"));
      EXPECT_FALSE(std::filesystem::exists(part(id)));
    }
  }
}

// The chunks' bytes must add up to the announced size; a file that does not is dropped
// with its part file, and nothing reaches the inbox.
TEST_F(FileBoundsTest, DoneRefusesBytesThatDifferFromTheAnnouncedSize) {
  struct Case {
    std::uint64_t size;
    std::vector<std::string> chunks;
    bool saved;
  } cases[] = {
      {5, {"abcde"}, true},
      {5, {"abc"}, false},
      {0, {""}, true},
      {kChunk + 2, {std::string(kChunk, 'a'), "zz"}, true},
      {kChunk + 2, {std::string(kChunk - 1, 'a'), "zz"}, false},  // a short chunk in between
      {kChunk + 2, {"a", "z"}, false},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const std::string sid = std::to_string(++id);
    const std::string name = "sized" + sid + ".bin";
    ASSERT_EQ(begin_sized(sid, name, static_cast<std::uint32_t>(c.chunks.size()), c.size).json, "true");
    std::uint64_t got = 0;
    for (std::uint32_t k = 0; k < c.chunks.size(); ++k) {
      ASSERT_TRUE(chunk(sid, k, c.chunks[k]).ok);
      got += c.chunks[k].size();
    }
    auto done = by_id("file_receive_done", sid);
    if (c.saved) {
      EXPECT_EQ(done.json, test::q(inbox() + "/" + name));
      EXPECT_EQ(std::filesystem::file_size(inbox() + "/" + name), c.size);
    } else {
      EXPECT_EQ(done.json, test::q("record build: received " + std::to_string(got) + " bytes, announced " +
                                   std::to_string(c.size)));
      EXPECT_FALSE(std::filesystem::exists(inbox() + "/" + name));
      EXPECT_FALSE(std::filesystem::exists(part(id)));
      EXPECT_EQ(by_id("file_receive_missing", sid).json, test::q("file not registered: " + sid));
    }
  }
}

// With the size announced, a begin reserves that size rather than every chunk whole.
TEST_F(FileBoundsTest, TheReservationIsTheAnnouncedSize) {
  disk.free = kFreeSpaceMargin + 3000;
  EXPECT_EQ(begin_sized("1", "a", 1, 1000).json, "true");
  EXPECT_EQ(begin_sized("2", "b", 1, 2000).json, "true");
  EXPECT_EQ(begin_sized("3", "c", 1, 1).json.find("limit: not enough free space"), 1U);
  ASSERT_EQ(by_id("file_receive_cancel", "1").json, "true");  // its reservation goes with it
  EXPECT_EQ(begin_sized("3", "c", 1, 1000).json, "true");
}

TEST_F(FileBoundsTest, FormatControlsInNamesAreReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"x\u202Etxt.exe", "x_txt.exe"},  // right-to-left override: would read "xexe.txt"
      {"\u202Aa\u202Bb\u202Cc\u202Dd", "_a_b_c_d"},
      {"\u2066i\u2067j\u2068k\u2069", "_i_j_k_"},
      {"m\u200Em\u200Fm\u061Cm", "m_m_m_m"},
      {"zero\u200Bwidth\uFEFF\u00AD", "zero_width__"},
      {"tag\U000E0041", "tag_"},
      {"\u6587\u4EF6 \u00E9\u0301.txt", "\u6587\u4EF6 \u00E9\u0301.txt"},  // letters and combining marks stay
  };
  std::uint64_t id = 10;
  for (const auto& [name, stored] : cases) {
    EXPECT_EQ(safe_file_name(name), stored);
    const std::string sid = std::to_string(++id);
    ASSERT_TRUE(begin(sid, name, 1).ok);
    ASSERT_TRUE(chunk(sid, 0, "x").ok);
    EXPECT_EQ(by_id("file_receive_done", sid).json, test::q(inbox() + "/" + stored));
  }
}

// A name of 2 MB from the peer: the log line holds its first 255 bytes, cut between
// characters, and the inbox a name of at most 255 bytes.
TEST_F(FileBoundsTest, LongNamesAreCutInTheLogAndTheInbox) {
  std::string name;
  while (name.size() < 2'000'000) name += "\u6587";  // 3 bytes each
  ASSERT_TRUE(begin("1", name + ".txt", 1).ok);
  const auto begun = lines_with("[E2E][FILE-RX] begin id=1 ");
  ASSERT_EQ(begun.size(), 1U);
  EXPECT_EQ(begun[0], "[E2E][FILE-RX] begin id=1 name=" + name.substr(0, 85 * 3) + " total_chunks=1");
  ASSERT_TRUE(chunk("1", 0, "x").ok);
  auto done = by_id("file_receive_done", "1");
  ASSERT_TRUE(done.ok) << done.json.substr(0, 200);
  const std::string stored = std::filesystem::path(json::parse(done.json)->root().str).filename();
  EXPECT_EQ(stored, name.substr(0, 83 * 3) + ".txt");
  for (const auto& l : lines) EXPECT_LT(l.size(), 1000U);
}

// Part files of an earlier run belong to no transfer: the first begin that uses the
// temporary folder removes them, and only them.
TEST_F(FileBoundsTest, StrayPartFilesAreRemovedAtFirstUse) {
  write_file("Telvane-Temp/77.part", "left over");
  write_file("Telvane-Temp/0012.part", "left over");
  write_file("Telvane-Temp/notes.txt", "not ours");
  write_file("Telvane-Temp/x1.part", "not a transfer's name");
  write_file("Telvane-Temp/5.part.bak", "not a part file");
  std::filesystem::create_directories(temp() + "/9.part");
  write_file("elsewhere.part", "outside the folder");
  std::filesystem::create_symlink(p("elsewhere.part"), temp() + "/8.part");
  ASSERT_EQ(begin("5", "new.bin", 2).json, "true");
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(temp())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"5.part", "notes.txt", "x1.part", "5.part.bak", "9.part", "8.part"}));
  EXPECT_EQ(read_file(p("elsewhere.part")), "outside the folder");
  // Later begins leave the part files of transfers under way alone.
  ASSERT_TRUE(chunk("5", 0, "kept").ok);
  ASSERT_EQ(begin("6", "other.bin", 1).json, "true");
  EXPECT_EQ(read_file(part(5)), "kept");
}

// The peer sends done twice for a file already saved: the saved file stays as it is, the
// answer is the one for an unknown id, and the log says why.
TEST_F(FileBoundsTest, ASecondDoneForASavedFileChangesNothing) {
  ASSERT_TRUE(begin("4", "once.txt", 1).ok);
  ASSERT_TRUE(chunk("4", 0, "saved").ok);
  ASSERT_EQ(by_id("file_receive_done", "4").json, test::q(inbox() + "/once.txt"));
  EXPECT_EQ(by_id("file_receive_done", "4").json, test::q("file not registered: 4"));
  EXPECT_EQ(lines_with("done again"), std::vector<std::string>{"[E2E][FILE-RX] done again id=4: already saved"});
  EXPECT_EQ(by_id("file_receive_done", "404").json, test::q("file not registered: 404"));
  EXPECT_EQ(lines_with("done again").size(), 1U);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(inbox())) files += e.is_regular_file();
  EXPECT_EQ(files, 1U);
  EXPECT_EQ(read_file(inbox() + "/once.txt"), "saved");
}

}  // namespace
}  // namespace tv
