// Moving a finished file into the inbox: free names instead of replacing, the copy
// across file systems, and failures that keep the part file and say why.
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <set>

#include "tests/native/child_process.h"
#include "tests/native/file_receive_fixture.h"

namespace tv {
namespace {

using FileFinishTest = test::FileReceiveFixture;

constexpr std::size_t kChunk = 32768;

TEST(NumberedName, KeepsTheExtensionAndTheLengthBound) {
  const std::pair<std::pair<std::string, unsigned>, std::string> cases[] = {
      {{"report.pdf", 1}, "report (1).pdf"},
      {{"archive.tar.gz", 2}, "archive.tar (2).gz"},
      {{"noext", 3}, "noext (3)"},
      {{".hidden", 1}, ".hidden (1)"},
      {{"a." + std::string(40, 'x'), 1}, "a." + std::string(40, 'x') + " (1)"},  // too long to be an extension
      {{std::string(251, 'L') + ".txt", 12}, std::string(246, 'L') + " (12).txt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(numbered_name(in.first, in.second), want) << in.first;
  // A cut never splits a character.
  std::string wide;
  for (int k = 0; k < 84; ++k) wide += "\xE6\x96\x87";  // 文, 252 bytes
  EXPECT_EQ(numbered_name(wide + ".md", 7), wide.substr(0, 3 * 82) + " (7).md");  // 248 bytes of room
}

TEST_F(FileFinishTest, ATakenNameGetsTheNextFreeNumberNothingIsReplaced) {
  write_file("Telvane-Inbox/same.txt", "previous");
  write_file("Telvane-Inbox/same (1).txt", "previous 1");
  std::filesystem::create_directories(inbox() + "/dir.txt/inner");
  std::filesystem::create_symlink(p("elsewhere"), inbox() + "/link.txt");  // dangling: not followed
  const std::pair<std::string, std::string> cases[] = {
      {"same.txt", "same (2).txt"},
      {"same.txt", "same (3).txt"},
      {"dir.txt", "dir (1).txt"},
      {"link.txt", "link (1).txt"},
      {"fresh.txt", "fresh.txt"},
  };
  std::uint64_t id = 0;
  for (const auto& [name, stored] : cases) {
    const std::string sid = std::to_string(++id);
    ASSERT_TRUE(begin(sid, name, 1).ok);
    ASSERT_TRUE(chunk(sid, 0, "new " + sid).ok);
    EXPECT_EQ(by_id("file_receive_done", sid).json, test::q(inbox() + "/" + stored));
    EXPECT_EQ(read_file(inbox() + "/" + stored), "new " + sid);
  }
  EXPECT_EQ(read_file(inbox() + "/same.txt"), "previous");
  EXPECT_EQ(read_file(inbox() + "/same (1).txt"), "previous 1");
  EXPECT_TRUE(std::filesystem::is_directory(inbox() + "/dir.txt/inner"));
  EXPECT_FALSE(std::filesystem::exists(p("elsewhere")));
  EXPECT_EQ(lines_with("finalize").back(), "[E2E][FILE-RX] finalize id=5 path=" + inbox() + "/fresh.txt");
}

// The move fails: the transfer stays registered with its part file, the answer says why,
// missing finds nothing missing (so the page shows that failure), and a later done moves it.
TEST_F(FileFinishTest, AFailedMoveKeepsThePartFileAndTheTransfer) {
  ASSERT_TRUE(begin("3", "kept.bin", 2).ok);
  ASSERT_TRUE(chunk("3", 0, std::string(32768, 'a')).ok);
  ASSERT_TRUE(chunk("3", 1, "tail").ok);
  disk.move_error = EACCES;
  EXPECT_EQ(by_id("file_receive_done", "3").json,
            test::q("io: move to " + inbox() + "/kept.bin: Permission denied (os error 13)"));
  EXPECT_EQ(std::filesystem::file_size(part(3)), 32768U + 4);
  EXPECT_FALSE(std::filesystem::exists(inbox() + "/kept.bin"));
  EXPECT_TRUE(by_id("file_receive_missing", "3").json.starts_with(R"({"id":"3","missing":[],)"));
  EXPECT_EQ(chunk("3", 1, "dup").json, "2");  // nothing more is written
  EXPECT_TRUE(lines_with("finalize").empty());

  disk.move_error = 0;
  EXPECT_EQ(by_id("file_receive_done", "3").json, test::q(inbox() + "/kept.bin"));
  EXPECT_EQ(read_file(inbox() + "/kept.bin"), std::string(32768, 'a') + "tail");
  EXPECT_FALSE(std::filesystem::exists(part(3)));
  EXPECT_EQ(by_id("file_receive_done", "3").json, test::q("file not registered: 3"));
}

TEST_F(FileFinishTest, AFailedMoveCanBeCancelledAndDoesNotHoldASlot) {
  disk.move_error = EIO;
  for (int k = 0; k < 8; ++k) {
    const std::string id = std::to_string(100 + k);
    ASSERT_TRUE(begin(id, "f" + id, 1).ok);
    ASSERT_TRUE(chunk(id, 0, "x").ok);
    ASSERT_FALSE(by_id("file_receive_done", id).ok);
  }
  EXPECT_EQ(begin("200", "next", 1).json, "true");
  EXPECT_EQ(by_id("file_receive_cancel", "100").json, "true");
  EXPECT_FALSE(std::filesystem::exists(part(100)));
}

// Across file systems the file is copied and synced, then the part file goes.
TEST_F(FileFinishTest, AcrossFileSystemsTheFileIsCopied) {
  disk.exdev_from = temp();
  const std::string big(100000, 'b');
  ASSERT_TRUE(begin("4", "copy.bin", 4).ok);
  for (std::uint32_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(chunk("4", k, std::string_view(big).substr(k * 32768, 32768)).ok);
  }
  EXPECT_EQ(by_id("file_receive_done", "4").json, test::q(inbox() + "/copy.bin"));
  EXPECT_EQ(read_file(inbox() + "/copy.bin"), big);
  EXPECT_FALSE(std::filesystem::exists(part(4)));

  // A taken name is not overwritten by the copy either.
  ASSERT_TRUE(begin("5", "copy.bin", 1).ok);
  ASSERT_TRUE(chunk("5", 0, "second").ok);
  EXPECT_EQ(by_id("file_receive_done", "5").json, test::q(inbox() + "/copy (1).bin"));
  EXPECT_EQ(read_file(inbox() + "/copy.bin"), big);
  EXPECT_EQ(read_file(inbox() + "/copy (1).bin"), "second");
}

// A copy that fails halfway leaves nothing in the inbox, and the part file whole.
TEST_F(FileFinishTest, AFailedCopyLeavesNoPartialFileBehind) {
  disk.exdev_from = temp();
  const std::string data(60000, 'c');
  ASSERT_TRUE(begin("6", "half.bin", 2).ok);
  ASSERT_TRUE(chunk("6", 0, std::string_view(data).substr(0, 32768)).ok);
  ASSERT_TRUE(chunk("6", 1, std::string_view(data).substr(32768)).ok);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 40000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = by_id("file_receive_done", "6");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed.json, test::q("io: copy into " + inbox() + ": File too large (os error 27)"));
  std::set<std::string> in_inbox;
  for (const auto& e : std::filesystem::directory_iterator(inbox())) in_inbox.insert(e.path().filename());
  EXPECT_TRUE(in_inbox.empty());
  EXPECT_EQ(read_file(part(6)), data);
  EXPECT_EQ(by_id("file_receive_done", "6").json, test::q(inbox() + "/half.bin"));
  EXPECT_EQ(read_file(inbox() + "/half.bin"), data);
}

// The process is stopped dead at any step of the copy across file systems (each write of
// the copy, each sync, move and removal): the disk then holds the whole part file, or the
// whole file in the inbox, and never a short file under the file's name.
TEST_F(FileFinishTest, AStopAtAnyStepOfTheCopyLeavesAWholeFile) {
  disk.exdev_from = temp();
  std::string data(5 * 1024 * 1024 / 2, '\0');  // three writes of the copy
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>('a' + k % 23);
  const auto total = static_cast<std::uint32_t>((data.size() + kChunk - 1) / kChunk);
  auto receive = [&](const std::string& sid, const std::string& name) {
    ASSERT_TRUE(begin(sid, name, total).ok);
    for (std::uint32_t k = 0; k < total; ++k) {
      ASSERT_TRUE(chunk_b64(sid, k, std::string_view(data).substr(std::size_t{k} * kChunk, kChunk)).ok);
    }
  };
  receive("1", "counted.bin");
  const int before = disk.steps();
  ASSERT_EQ(by_id("file_receive_done", "1").json, test::q(inbox() + "/counted.bin"));
  const int steps = disk.steps() - before;
  ASSERT_GE(steps, 5);  // at least the part file's sync and move and the three writes of the copy

  for (int stop = 0; stop <= steps; ++stop) {
    const std::string sid = std::to_string(100 + stop), name = "stop" + sid + ".bin";
    receive(sid, name);
    const int at = disk.steps();
    const int status = test::in_child([&] {
      disk.at_step = [&](int n) {
        if (n - at == stop) std::_Exit(0);
      };
      by_id("file_receive_done", sid);
      std::_Exit(stop == steps ? 0 : 2);  // every step was reached
    });
    ASSERT_EQ(status, 0) << "stopped at step " << stop;
    const std::string target = inbox() + "/" + name, kept = part(std::stoull(sid));
    const bool saved = std::filesystem::exists(target), held = std::filesystem::exists(kept);
    if (saved) {
      EXPECT_EQ(read_file(target), data) << "a short file under the name, stopped at step " << stop;
    }
    if (held) {
      EXPECT_EQ(read_file(kept), data) << "stopped at step " << stop;
    }
    EXPECT_TRUE(saved || held) << "neither kept, stopped at step " << stop;
    EXPECT_EQ(stop == steps, saved && !held) << "stopped at step " << stop;
    by_id("file_receive_cancel", sid);
  }
}

}  // namespace
}  // namespace tv
