// Receiving files into the inbox through the receive commands.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "apps/shared/src/file_xfer.h"
#include "src/base/base64.h"
#include "src/file_receive.h"
#include "tests/native/file_receive_fixture.h"
#include "tests/native/child_process.h"

namespace tv {
namespace {

using FileReceiveTest = test::FileReceiveFixture;

TEST_F(FileReceiveTest, ChunksOutOfOrderWaitThenAppendInOrder) {
  ASSERT_EQ(begin("7", "notes.txt", 3).json, "true");
  EXPECT_TRUE(std::filesystem::is_directory(temp()));
  EXPECT_TRUE(std::filesystem::is_directory(inbox()));
  EXPECT_EQ(read_file(part(7)), "");
  EXPECT_EQ(chunk("7", 2, "CC").json, "1");
  EXPECT_EQ(chunk("7", 1, "BBB").json, "2");
  EXPECT_EQ(read_file(part(7)), "");  // both wait behind chunk 0
  EXPECT_EQ(chunk("7", 0, "A").json, "3");
  EXPECT_EQ(read_file(part(7)), "ABBBCC");
  EXPECT_EQ(by_id("file_receive_missing", "7").json,
            R"({"id":"7","missing":[],"resumePlainB64":")" +
                base64::encode(file_xfer::build_resume_record(7, {})) + "\"}");
  auto done = by_id("file_receive_done", "7");
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_EQ(done.json, test::q(inbox() + "/notes.txt"));
  EXPECT_EQ(read_file(inbox() + "/notes.txt"), "ABBBCC");
  EXPECT_FALSE(std::filesystem::exists(part(7)));
  EXPECT_EQ(lines_with("finalize"), std::vector<std::string>{"[E2E][FILE-RX] finalize id=7 path=" + inbox() +
                                                            "/notes.txt"});
  // Done twice: the transfer is gone.
  EXPECT_EQ(by_id("file_receive_done", "7").json, test::q("file not registered: 7"));
}

TEST_F(FileReceiveTest, EmptyAndZeroChunkTransfersFinishAsEmptyFiles) {
  ASSERT_TRUE(begin("1", "empty.bin", 1).ok);
  EXPECT_EQ(chunk("1", 0, "").json, "1");
  EXPECT_TRUE(by_id("file_receive_done", "1").ok);
  EXPECT_EQ(read_file(inbox() + "/empty.bin"), "");

  ASSERT_TRUE(begin("2", "none.bin", 0).ok);
  EXPECT_EQ(chunk("2", 0, "x").json, test::q("chunk idx 0 out of range (total 0)"));
  EXPECT_TRUE(by_id("file_receive_done", "2").ok);
  EXPECT_TRUE(std::filesystem::is_regular_file(inbox() + "/none.bin"));
}

TEST_F(FileReceiveTest, DuplicatesRangeAndUnknownIds) {
  ASSERT_TRUE(begin("5", "d.bin", 3).ok);
  EXPECT_EQ(chunk("5", 0, "abc").json, "1");
  EXPECT_EQ(chunk("5", 0, "zzzzzz").json, "1");  // ignored, not written
  EXPECT_EQ(chunk("5", 2, "g").json, "2");
  EXPECT_EQ(chunk("5", 2, "h").json, "2");
  EXPECT_EQ(chunk("5", 3, "x").json, test::q("chunk idx 3 out of range (total 3)"));
  EXPECT_EQ(chunk("6", 0, "x").json, test::q("file not registered: 6"));
  EXPECT_EQ(chunk("five", 0, "x").json, test::q("bad id: five"));
  EXPECT_EQ(chunk("5", 1, "d").json, "3");
  EXPECT_EQ(read_file(part(5)), "abcdg");
  auto bad_byte = call("file_receive_chunk", R"({"args":{"id":"5","idx":1,"data":[1,256]}})");
  EXPECT_EQ(bad_byte.json,
            test::q("invalid args `args` for command `file_receive_chunk`: invalid value: integer `256`, expected u8"));
}

TEST_F(FileReceiveTest, ChunkLinesAtOneAndMultiplesOfEight) {
  ASSERT_TRUE(begin("+12", "c.bin", 20).ok);
  EXPECT_TRUE(std::filesystem::exists(part(12)));
  for (std::uint32_t k = 0; k < 17; ++k) ASSERT_TRUE(chunk("+12", k, "x").ok);
  ASSERT_EQ(chunk("+12", 7, "x").json, "17");  // duplicate, count 17: no line
  std::vector<std::string> want = {"[E2E][FILE-RX] chunk id=+12 idx=0 received_chunks=1",
                                   "[E2E][FILE-RX] chunk id=+12 idx=7 received_chunks=8",
                                   "[E2E][FILE-RX] chunk id=+12 idx=15 received_chunks=16"};
  EXPECT_EQ(lines_with(" chunk "), want);
  // A duplicate whose count is a multiple of 8 writes the line again.
  ASSERT_EQ(by_id("file_receive_cancel", "12").json, "true");
  ASSERT_TRUE(begin("+12", "c.bin", 20).ok);
  for (std::uint32_t k = 0; k < 8; ++k) ASSERT_TRUE(chunk("012", k, "x").ok);
  lines.clear();
  EXPECT_EQ(chunk("12", 3, "x").json, "8");
  EXPECT_EQ(lines, std::vector<std::string>{"[E2E][FILE-RX] chunk id=12 idx=3 received_chunks=8"});
  EXPECT_EQ(lines_with("begin").size(), 0U);
}

TEST_F(FileReceiveTest, IncompleteDoneKeepsTheTransferForResume) {
  ASSERT_TRUE(begin("+12", "gap.bin", 3).ok);
  EXPECT_EQ(lines_with("begin"),
            std::vector<std::string>{"[E2E][FILE-RX] begin id=+12 name=gap.bin total_chunks=3"});
  ASSERT_TRUE(chunk("+12", 0, "a").ok);
  ASSERT_TRUE(chunk("+12", 2, "c").ok);
  EXPECT_EQ(by_id("file_receive_done", "+12").json,
            test::q("record build: incomplete: missing 1 chunks (first=[1])"));
  auto missing = by_id("file_receive_missing", "+12");
  std::vector<std::uint8_t> resume;
  std::string b64 = "AAAAAAAAAAAADAAAAAEAAAAB";
  ASSERT_TRUE(base64::decode("BAAAAAAAAAAMAAAAAQAAAAE=", resume, nullptr));
  EXPECT_EQ(resume.size(), 17U);
  EXPECT_EQ(missing.json, R"({"id":"+12","missing":[1],"resumePlainB64":"BAAAAAAAAAAMAAAAAQAAAAE="})");
  ASSERT_TRUE(chunk("+12", 1, "b").ok);
  EXPECT_EQ(by_id("file_receive_done", "+12").json, test::q(inbox() + "/gap.bin"));
  EXPECT_EQ(read_file(inbox() + "/gap.bin"), "abc");

  ASSERT_TRUE(begin("9", "many.bin", 25).ok);
  for (std::uint32_t k : {0u, 2u, 4u, 6u, 8u}) ASSERT_TRUE(chunk("9", k, "z").ok);
  EXPECT_EQ(by_id("file_receive_done", "9").json,
            test::q("record build: incomplete: missing 20 chunks (first=[1, 3, 5, 7, 9, 10, 11, 12])"));
  EXPECT_EQ(by_id("file_receive_missing", "404").json, test::q("file not registered: 404"));
}

// The peer sends a file again under the id of a transfer still registered (it gave the
// first send up, or that file's move into the inbox failed): the new begin starts the
// transfer over, whatever came of the first is dropped, and the chunks that follow are
// the new file's. It needs no slot or space of its own beside the first.
TEST_F(FileReceiveTest, ABeginOfARegisteredIdStartsItOver) {
  ASSERT_TRUE(begin("3", "x.bin", 3).ok);
  ASSERT_TRUE(chunk("3", 0, "old").ok);
  ASSERT_TRUE(chunk("3", 2, "OLD").ok);
  EXPECT_EQ(begin("3", "x.bin", 2).json, "true");
  EXPECT_EQ(read_file(part(3)), "");
  EXPECT_EQ(lines_with("begin again"),
            std::vector<std::string>{"[E2E][FILE-RX] begin again id=3: the earlier transfer is dropped"});
  EXPECT_TRUE(by_id("file_receive_missing", "3").json.starts_with(R"({"id":"3","missing":[0,1],)"));
  EXPECT_EQ(begin("+03", "x.bin", 2).json, "true");  // the same id, written otherwise
  EXPECT_EQ(chunk("3", 1, "er").json, "1");
  EXPECT_EQ(chunk("3", 0, "new").json, "2");
  EXPECT_EQ(by_id("file_receive_done", "3").json, test::q(inbox() + "/x.bin"));
  EXPECT_EQ(read_file(inbox() + "/x.bin"), "newer");

  // A complete file whose move failed, sent again: the new copy is taken.
  ASSERT_TRUE(begin("4", "kept.bin", 1).ok);
  ASSERT_TRUE(chunk("4", 0, "first").ok);
  disk.move_error = EACCES;
  ASSERT_FALSE(by_id("file_receive_done", "4").ok);
  disk.move_error = 0;
  EXPECT_EQ(begin("4", "kept.bin", 1).json, "true");
  EXPECT_EQ(read_file(part(4)), "");
  EXPECT_EQ(chunk("4", 0, "second").json, "1");
  EXPECT_EQ(by_id("file_receive_done", "4").json, test::q(inbox() + "/kept.bin"));
  EXPECT_EQ(read_file(inbox() + "/kept.bin"), "second");

  // Eight transfers under way, the space they reserve all there is: the first begins again.
  disk.free = free_space_margin(disk.total) + 8 * 32768;
  for (int k = 1; k <= 8; ++k) ASSERT_EQ(begin(std::to_string(10 + k), "f", 1).json, "true") << k;
  EXPECT_EQ(begin("19", "f", 1).json, test::q("limit: at most 8 transfers at once"));
  EXPECT_EQ(begin("11", "f", 1).json, "true");
}

TEST_F(FileReceiveTest, HostileNamesStayInsideTheInbox) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../escape.txt", ".._.._escape.txt"},
      {"..", "file"},
      {std::string("..\0/x", 5), "..__x"},
      {"line\nbreak", "line_break"},
      {std::string(400, 'L') + ".txt", std::string(251, 'L') + ".txt"},
  };
  std::uint64_t id = 100;
  for (const auto& [name, stored] : cases) {
    ++id;
    ASSERT_TRUE(begin(std::to_string(id), name, 1).ok);
    ASSERT_TRUE(chunk(std::to_string(id), 0, "ok").ok);
    auto done = by_id("file_receive_done", std::to_string(id));
    ASSERT_TRUE(done.ok) << done.json;
    EXPECT_EQ(done.json, test::q(inbox() + "/" + stored));
    EXPECT_EQ(read_file(inbox() + "/" + stored), "ok");
  }
  std::size_t in_inbox = 0;
  for (const auto& e : std::filesystem::directory_iterator(inbox())) in_inbox += e.is_regular_file();
  EXPECT_EQ(in_inbox, std::size(cases));
  std::size_t beside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) beside += e.is_regular_file();
  EXPECT_EQ(beside, 0U);
  // The begin line cannot be split by the name.
  for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
  EXPECT_EQ(lines_with("name=line\\x0abreak").size(), 1U);
}

TEST_F(FileReceiveTest, BeginRefusals) {
  disk.free = std::uint64_t{1} << 40;  // the largest transfer fits, whatever this machine has free
  EXPECT_EQ(begin("-1", "a", 1).json, test::q("bad id: -1"));
  EXPECT_EQ(begin("1", "a", 1u << 21).json, "true");
  EXPECT_EQ(begin("1", "a", (1u << 21) + 1).json, test::q("limit: total chunks 2097153 above 2097152"));
  EXPECT_EQ(begin("1", "a", UINT32_MAX).json, test::q("limit: total chunks 4294967295 above 2097152"));
  auto no_temp = call("file_receive_begin", R"({"args":["1","a",1,"",)" + test::q(inbox()) + "]}");
  EXPECT_EQ(no_temp.json, test::q("io: empty folder path"));
  write_file("blocker", "file, not a folder");
  auto blocked = call("file_receive_begin", R"({"args":["2","a",1,)" + test::q(p("blocker/t")) + "," +
                                                 test::q(inbox()) + "]}");
  EXPECT_TRUE(blocked.json.starts_with("\"io: ")) << blocked.json;
}

TEST_F(FileReceiveTest, CancelRemovesTheTransferAndItsPartFile) {
  EXPECT_EQ(by_id("file_receive_cancel", "8").json, "false");
  ASSERT_TRUE(begin("8", "c.bin", 2).ok);
  ASSERT_TRUE(chunk("8", 1, "waiting").ok);
  EXPECT_EQ(by_id("file_receive_cancel", "8").json, "true");
  EXPECT_FALSE(std::filesystem::exists(part(8)));
  EXPECT_EQ(chunk("8", 0, "x").json, test::q("file not registered: 8"));
  EXPECT_EQ(by_id("file_receive_cancel", "8").json, "false");
  EXPECT_EQ(by_id("file_receive_cancel", "x").json, test::q("bad id: x"));
  EXPECT_EQ(stores.file_receive->lock().value()->pending_cost, 0U);
}

TEST_F(FileReceiveTest, PoisonedStore) {
  ASSERT_TRUE(begin("8", "c.bin", 2).ok);
  stores.file_receive->TEST_poison();
  const std::string poisoned = test::q("internal lock poisoned");
  EXPECT_EQ(begin("9", "c.bin", 2).json, poisoned);
  EXPECT_EQ(chunk("8", 0, "x").json, poisoned);
  EXPECT_EQ(by_id("file_receive_missing", "8").json, poisoned);
  EXPECT_EQ(by_id("file_receive_done", "8").json, poisoned);
  EXPECT_EQ(by_id("file_receive_cancel", "8").json, "false");
}

// Chunks waiting ahead of a gap are bounded over all transfers: the transfer whose chunk
// would pass the bound ends, and what waited for it is freed for the others.
TEST_F(FileReceiveTest, WaitingBytesAreBoundedAndTheTransferPassingTheBoundEnds) {
  const std::string piece(32768, 'p');
  ASSERT_TRUE(begin("1", "big.bin", 4000).ok);
  ASSERT_TRUE(begin("2", "other.bin", 3).ok);
  ASSERT_EQ(chunk("2", 2, "waits").json, "1");
  std::uint32_t refused_at = 0;
  for (std::uint32_t k = 1; k < 4000; ++k) {
    auto r = chunk_b64("1", k, piece);
    if (!r.ok) {
      EXPECT_TRUE(r.json.starts_with("\"transfer ended: limit: chunks waiting ahead of a gap would pass 67108864 bytes; "
                                     "chunk " + std::to_string(k) + " refused")) << r.json;
      refused_at = k;
      break;
    }
  }
  ASSERT_GT(refused_at, 1000U);  // 64 MiB of 32 KiB chunks wait before the bound
  EXPECT_FALSE(std::filesystem::exists(part(1)));
  EXPECT_EQ(chunk_b64("1", 0, piece).json, test::q("file not registered: 1"));
  // The other transfer keeps what waited for it and completes.
  EXPECT_EQ(stores.file_receive->lock().value()->pending_cost, 5 + kPendingChunkOverhead);
  EXPECT_EQ(chunk("2", 0, piece).json, "2");
  EXPECT_EQ(chunk("2", 1, piece).json, "3");
  ASSERT_TRUE(by_id("file_receive_done", "2").ok);
  EXPECT_EQ(read_file(inbox() + "/other.bin"), piece + piece + "waits");
  EXPECT_EQ(stores.file_receive->lock().value()->pending_cost, 0U);
}

// The part file cannot take a chunk, for a cause that another try would meet again (the
// file system is full, the file too large for it, the part file gone): the transfer ends
// with that cause, its part file and its reservation go. The full disk is a file system of
// 64 KiB made for it, in a mount namespace of its own.
TEST_F(FileReceiveTest, AChunkThePartFileCannotTakeForGoodEndsTheTransfer) {
  const std::string a(32768, 'a');
  // Over the size the process may write.
  ASSERT_TRUE(begin("5", "w.bin", 3).ok);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 40000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(chunk("5", 0, a).json, "1");
  auto failed = chunk("5", 1, a);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed.json, test::q("transfer ended: io: write " + part(5) + ": File too large (os error 27)"));
  EXPECT_FALSE(std::filesystem::exists(part(5)));

  // The part file is gone.
  ASSERT_TRUE(begin("6", "gone.bin", 2).ok);
  std::filesystem::remove(part(6));
  EXPECT_EQ(chunk("6", 0, "x").json,
            test::q("transfer ended: io: open " + part(6) + ": No such file or directory (os error 2)"));
  EXPECT_EQ(chunk("6", 1, "y").json, test::q("file not registered: 6"));
  EXPECT_EQ(stores.file_receive->lock().value()->files.size(), 0U);

  // The file system is full.
  const bool own_fs = test::in_own_mount_namespace([&] {
    std::filesystem::create_directories(temp());
    if (::mount("tmpfs", temp().c_str(), "tmpfs", 0, "size=64k") != 0) {
      ADD_FAILURE() << "mount: " << std::strerror(errno);
      return;
    }
    disk.free = 1ull << 30;  // the begin's check sees room; the writes meet the full disk
    ASSERT_TRUE(begin("4", "full.bin", 4).ok);
    auto r = chunk("4", 0, a);
    for (std::uint32_t k = 1; r.ok && k < 4; ++k) r = chunk("4", k, a);
    EXPECT_EQ(r.json, test::q("transfer ended: io: write " + part(4) + ": No space left on device (os error 28)"));
    EXPECT_FALSE(std::filesystem::exists(part(4)));
    EXPECT_EQ(by_id("file_receive_missing", "4").json, test::q("file not registered: 4"));
  });
  if (!own_fs) GTEST_SKIP() << "the full disk needs a mount namespace of its own";
}

// An append that fails for a cause that may pass (an I/O error, say), after writing part of
// the chunk: the chunk does not count, whether it came in turn or waited ahead of a gap, so
// that it is asked for again; sent again it is written whole, and nothing of the failed
// write is left in the file.
TEST_F(FileReceiveTest, AnAppendThatFailsForAWhileLeavesTheChunkToBeAskedForAgain) {
  ASSERT_TRUE(begin("3", "flaky.bin", 4).ok);
  EXPECT_EQ(chunk("3", 2, "cc").json, "1");
  EXPECT_EQ(chunk("3", 1, "bbbb").json, "2");
  disk.append_error = [](int n) { return n == 1 ? EIO : 0; };  // chunk 1, taken from the waiting ones
  const std::string io_error = test::q("io: write " + part(3) + ": Input/output error (os error 5)");
  EXPECT_EQ(chunk("3", 0, "aaaa").json, io_error);
  EXPECT_TRUE(by_id("file_receive_missing", "3").json.starts_with(R"({"id":"3","missing":[1,3],)"));
  EXPECT_EQ(by_id("file_receive_done", "3").json,
            test::q("record build: incomplete: missing 2 chunks (first=[1, 3])"));
  EXPECT_EQ(chunk("3", 3, "dddddd").json, "3");  // waits for chunk 1
  disk.append_error = [](int n) { return n == 2 ? EIO : 0; };  // chunk 1 in turn, the first time
  EXPECT_EQ(chunk("3", 1, "bbbb").json, io_error);
  EXPECT_EQ(chunk("3", 1, "bbbb").json, "4");
  EXPECT_EQ(by_id("file_receive_done", "3").json, test::q(inbox() + "/flaky.bin"));
  EXPECT_EQ(read_file(inbox() + "/flaky.bin"), "aaaabbbbccdddddd");
}

TEST_F(FileReceiveTest, ReceivedFilesNewestFirst) {
  EXPECT_EQ(call("list_received_files", R"({"inboxDir":)" + test::q(p("none")) + "}").json, "[]");
  write_file("in/old.txt", "1");
  write_file("in/new.txt", "22");
  write_file("in/.dot", "333");
  write_file("in/pre-epoch", "4");
  write_file("in/\xFFraw", "55");
  std::filesystem::create_directories(p("in/sub"));
  write_file("in/sub/deep.txt", "x");
  std::filesystem::create_symlink(p("in/new.txt"), p("in/link"));
  std::filesystem::create_symlink(p("in/missing"), p("in/broken"));
  auto set_time = [&](const std::string& rel, long sec) {
    timespec t[2] = {{sec, 500'000'000}, {sec, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p(rel).c_str(), t, 0), 0);
  };
  set_time("in/old.txt", 1000);
  set_time("in/new.txt", 3000);  // the link follows it
  set_time("in/.dot", 2000);
  set_time("in/pre-epoch", -5);
  set_time("in/\xFFraw", 2000);

  auto r = call("list_received_files", R"({"inboxDir":)" + test::q(p("in")) + "}");
  ASSERT_TRUE(r.ok) << r.json;
  auto doc = json::parse(r.json);
  ASSERT_TRUE(doc);
  std::vector<std::string> names;
  for (const auto& item : doc->root().items) names.emplace_back(item.find("name")->str);
  ASSERT_EQ(names.size(), 6U);
  // 3000 s: new.txt and link in listing order; 2000 s: .dot and the raw name in listing order.
  std::vector<std::string> order;
  for (DIR* d = ::opendir(p("in").c_str()); d;) {
    dirent* e = ::readdir(d);
    if (!e) {
      ::closedir(d);
      break;
    }
    order.emplace_back(e->d_name);
  }
  auto before = [&](std::string a, std::string b) {
    return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
  };
  std::vector<std::string> top = before("new.txt", "link") ? std::vector<std::string>{"new.txt", "link"}
                                                           : std::vector<std::string>{"link", "new.txt"};
  std::vector<std::string> mid = before(".dot", "\xFFraw") ? std::vector<std::string>{".dot", "unknown"}
                                                            : std::vector<std::string>{"unknown", ".dot"};
  EXPECT_EQ(names, (std::vector<std::string>{top[0], top[1], mid[0], mid[1], "old.txt", "pre-epoch"}));
  const auto& first = doc->root().items[0];
  EXPECT_EQ(first.find("mtimeMs")->u, 3000500U);
  EXPECT_EQ(first.find("size")->u, 2U);
  EXPECT_EQ(doc->root().items[5].find("mtimeMs")->u, 0U);
  EXPECT_EQ(r.json.find("{\"rawName\":\"unknown\",\"name\":\"unknown\",\"size\":2,\"mtimeMs\":2000500,\"fullPath\":" +
                        test::q(p("in") + "/\xEF\xBF\xBDraw") + "}") != std::string::npos,
            true)
      << r.json;
  write_file("plain", "x");
  EXPECT_EQ(call("list_received_files", R"({"inboxDir":)" + test::q(p("plain")) + "}").json, "[]");
}

}  // namespace
}  // namespace tv
