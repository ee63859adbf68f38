// What a peer announces, bounded: the size against the chunk count, the chunks that came
// against one file, the free space kept, names in logs and in the inbox, and what earlier
// runs left behind.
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

// A file that grew or shrank on the computer while it was sent keeps its announced chunk
// count: its chunks are full, then shorter or empty past the new end, and it is saved at
// the length that came. Chunks that no one file gives (a short one before others that
// carry bytes) are dropped with the part file, and nothing reaches the inbox.
TEST_F(FileBoundsTest, DoneTakesAFileThatChangedWhileSentButNotChunksOfTwoFiles) {
  const std::string full(kChunk, 'a');
  struct Case {
    std::uint64_t size;
    std::vector<std::string> chunks;
    std::string refused;  // empty when saved
  } cases[] = {
      {5, {"abcde"}, ""},
      {5, {"abc"}, ""},  // shrank
      {0, {""}, ""},
      {kChunk + 2, {full, "zz"}, ""},
      {kChunk + 2, {full, full}, ""},                       // grew
      {2 * kChunk + 2, {full, "", ""}, ""},                  // shrank to one chunk
      {2 * kChunk + 2, {full, "abc", ""}, ""},
      {kChunk + 2, {std::string(kChunk - 1, 'a'), "zz"}, "chunk 1 follows the short chunk 0"},
      {kChunk + 2, {"a", "z"}, "chunk 1 follows the short chunk 0"},
      {2 * kChunk + 2, {full, "", "zz"}, "chunk 2 follows the short chunk 1"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const std::string sid = std::to_string(++id);
    const std::string name = "sized" + sid + ".bin";
    ASSERT_EQ(begin_sized(sid, name, static_cast<std::uint32_t>(c.chunks.size()), c.size).json, "true");
    std::string got;
    for (std::uint32_t k = 0; k < c.chunks.size(); ++k) {
      ASSERT_TRUE(chunk(sid, k, c.chunks[k]).ok);
      got += c.chunks[k];
    }
    auto done = by_id("file_receive_done", sid);
    if (c.refused.empty()) {
      EXPECT_EQ(done.json, test::q(inbox() + "/" + name)) << sid;
      EXPECT_EQ(read_file(inbox() + "/" + name), got) << sid;
    } else {
      EXPECT_EQ(done.json, test::q("record build: " + c.refused + ": the chunks are not one file")) << sid;
      EXPECT_FALSE(std::filesystem::exists(inbox() + "/" + name));
      EXPECT_FALSE(std::filesystem::exists(part(id)));
      EXPECT_EQ(by_id("file_receive_missing", sid).json, test::q("file not registered: " + sid));
    }
  }
}

// What a begin keeps free is a thousandth of the disk, at least 1 MiB and at most 256 MiB:
// a phone of 64 GiB with 200 MiB free takes a small file, and says in numbers what it
// would need for a large one.
TEST_F(FileBoundsTest, TheFreeSpaceKeptIsInProportionToTheDisk) {
  constexpr std::uint64_t MiB = 1 << 20, GiB = 1ull << 30;
  const std::pair<std::uint64_t, std::uint64_t> margins[] = {
      {64 * MiB, MiB}, {GiB, MiB}, {16 * GiB, 16 * MiB}, {64 * GiB, 64 * MiB}, {256 * GiB, 256 * MiB}, {4096 * GiB, 256 * MiB},
  };
  for (const auto& [total, margin] : margins) EXPECT_EQ(free_space_margin(total), margin) << total;

  disk.total = 64 * GiB;
  disk.free = 200 * MiB;
  EXPECT_EQ(begin_sized("1", "note.txt", 1, 10 * 1024).json, "true");
  EXPECT_EQ(begin_sized("2", "movie.mp4", 5000, 5000 * kChunk).json,
            test::q("limit: not enough free space in " + inbox() + ": " + std::to_string(5000 * kChunk + 10 * 1024) +
                    " bytes needed besides " + std::to_string(64 * MiB) + " kept free, " + std::to_string(200 * MiB) +
                    " available"));
}

// With the size announced, a begin reserves that size rather than every chunk whole.
TEST_F(FileBoundsTest, TheReservationIsTheAnnouncedSize) {
  disk.free = free_space_margin(disk.total) + 3000;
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

// A file that came into the inbox some other way keeps its name as `rawName`; the `name`
// shown has its format controls replaced. A copy under way (or left by a stopped run) under
// its hidden name is no received file.
TEST_F(FileBoundsTest, TheListingShowsNamesWithoutFormatControls) {
  write_file("Telvane-Inbox/x\u202Etxt.exe", "1");
  write_file("Telvane-Inbox/plain.txt", "2");
  write_file("Telvane-Inbox/" + std::filesystem::path(hidden_temp_path(inbox())).filename().string(), "half");
  write_file("Telvane-Inbox/.telvane-1f2e3d-0.tmp", "half of an earlier run's");
  auto doc = json::parse(call("list_received_files", R"({"inboxDir":)" + test::q(inbox()) + "}").json);
  ASSERT_TRUE(doc);
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& item : doc->root().items) seen.emplace(item.find("rawName")->str, item.find("name")->str);
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"x\u202Etxt.exe", "x_txt.exe"},
                                                                  {"plain.txt", "plain.txt"}}));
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

// A copy into the inbox that an earlier run did not finish stays under its hidden name: the
// first begin that uses the inbox removes those, and nothing else.
TEST_F(FileBoundsTest, HiddenCopiesOfAnEarlierRunAreRemovedFromTheInbox) {
  write_file("Telvane-Inbox/.telvane-1f2e3d-0.tmp", "half a copy");
  write_file("Telvane-Inbox/.telvane-notours.tmp", "no run mark");
  write_file("Telvane-Inbox/.hidden", "the user's");
  write_file("Telvane-Inbox/movie.mp4", "the user's");
  std::filesystem::create_directories(inbox() + "/.telvane-aa-1.tmp");
  write_file("elsewhere.tmp", "outside the folder");
  std::filesystem::create_symlink(p("elsewhere.tmp"), inbox() + "/.telvane-bb-2.tmp");
  const std::string ours = std::filesystem::path(hidden_temp_path(inbox())).filename();
  write_file("Telvane-Inbox/" + ours, "a copy of this run, under way");
  ASSERT_EQ(begin("5", "new.bin", 1).json, "true");
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(inbox())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".telvane-notours.tmp", ".hidden", "movie.mp4", ".telvane-aa-1.tmp",
                                         ".telvane-bb-2.tmp", ours}));
  EXPECT_EQ(read_file(p("elsewhere.tmp")), "outside the folder");
  EXPECT_EQ(lines_with("removed stale copy"),
            std::vector<std::string>{"[E2E][FILE-RX] removed stale copy " + inbox() + "/.telvane-1f2e3d-0.tmp"});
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
