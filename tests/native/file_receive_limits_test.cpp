// What a hostile peer cannot make the receive side do: oversized chunks (they end the
// transfer), more than eight transfers at once, files that do not fit the disk. And chunks
// as base64.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "apps/shared/src/file_xfer.h"
#include "tests/native/child_process.h"
#include "tests/native/file_receive_fixture.h"

namespace tv {
namespace {

using FileLimitsTest = test::FileReceiveFixture;

constexpr std::uint64_t kChunk = file_xfer::kChunkSize;

// A chunk over the chunk size would be refused again however often it came: the transfer
// ends with that cause, its part file and its slot go.
TEST_F(FileLimitsTest, AChunkLargerThanTheChunkSizeEndsTheTransfer) {
  struct Case {
    bool b64;
    std::size_t size;
  } cases[] = {{false, kChunk + 1}, {true, 1 << 20}};
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const std::string sid = std::to_string(++id);
    ASSERT_TRUE(begin(sid, "big.bin", 3).ok);
    EXPECT_EQ(chunk(sid, 0, std::string(kChunk, 'a')).json, "1");
    const std::string oversized(c.size, 'b');
    EXPECT_EQ((c.b64 ? chunk_b64(sid, 1, oversized) : chunk(sid, 1, oversized)).json,
              test::q("transfer ended: limit: chunk of " + std::to_string(c.size) + " bytes above the chunk size 32768"));
    EXPECT_FALSE(std::filesystem::exists(part(id)));
    EXPECT_EQ(chunk(sid, 2, "c").json, test::q("file not registered: " + sid));
    EXPECT_EQ(by_id("file_receive_missing", sid).json, test::q("file not registered: " + sid));
  }
  // A duplicate of a chunk already written is not looked at.
  ASSERT_TRUE(begin("9", "dup.bin", 2).ok);
  ASSERT_EQ(chunk("9", 0, "x").json, "1");
  EXPECT_EQ(chunk("9", 0, std::string(kChunk + 1, 'x')).json, "1");
}

TEST_F(FileLimitsTest, AtMostEightTransfersAtOnce) {
  for (int k = 1; k <= 8; ++k) ASSERT_EQ(begin(std::to_string(k), "f", 1).json, "true") << k;
  EXPECT_EQ(begin("9", "f", 1).json, test::q("limit: at most 8 transfers at once"));
  EXPECT_FALSE(std::filesystem::exists(part(9)));
  EXPECT_EQ(begin("8", "again", 1).json, "true");  // the same transfer, started over
  ASSERT_TRUE(chunk("1", 0, "x").ok);
  ASSERT_TRUE(by_id("file_receive_done", "1").ok);
  EXPECT_EQ(begin("9", "f", 1).json, "true");
  EXPECT_EQ(by_id("file_receive_cancel", "2").json, "true");
  EXPECT_EQ(begin("10", "f", 1).json, "true");
  EXPECT_EQ(begin("11", "f", 1).json, test::q("limit: at most 8 transfers at once"));
}

// A begin needs room for every byte it announces (its chunks times the chunk size), for
// what the transfers under way may still write, and a margin of a thousandth of the disk.
TEST_F(FileLimitsTest, ABeginThatDoesNotFitTheFreeSpaceIsRefused) {
  const std::uint64_t margin = free_space_margin(disk.total);
  disk.free = margin + 10 * kChunk;
  EXPECT_EQ(begin("1", "fits.bin", 10).json, "true");
  EXPECT_EQ(by_id("file_receive_cancel", "1").json, "true");
  EXPECT_EQ(begin("2", "too-big.bin", 11).json,
            test::q("limit: not enough free space in " + inbox() + ": 360448 bytes needed besides " +
                    std::to_string(margin) + " kept free, " + std::to_string(margin + 10 * kChunk) + " available"));
  EXPECT_FALSE(std::filesystem::exists(part(2)));

  // Transfers under way share the room: what the first may still write is held for it
  // (what it wrote already is gone from the free space the disk reports).
  ASSERT_EQ(begin("3", "first.bin", 6).json, "true");
  EXPECT_TRUE(begin("4", "second.bin", 5).json.starts_with("\"limit: not enough free space in "));
  ASSERT_TRUE(chunk("3", 0, std::string(kChunk, 'x')).ok);
  EXPECT_EQ(begin("4", "second.bin", 5).json, "true");
}

// A file sent again on a nearly full disk: what its earlier send wrote is dropped before the
// new begin is measured against the free space, so the part file of the first send does not
// make the second one fail. The disk is a file system of 4 MiB made for it.
TEST_F(FileLimitsTest, AFileSentAgainGetsTheRoomItsEarlierSendHeld) {
  const bool own_fs = test::in_own_mount_namespace([&] {
    std::filesystem::create_directories(temp());
    if (::mount("tmpfs", temp().c_str(), "tmpfs", 0, "size=4m") != 0) {
      ADD_FAILURE() << "mount: " << std::strerror(errno);
      return;
    }
    const std::uint32_t total = 64;  // 2 MiB: with the margin of 1 MiB it fits once
    ASSERT_EQ(begin_sized("7", "again.bin", total, total * kChunk).json, "true");
    for (std::uint32_t k = 0; k < 48; ++k) ASSERT_TRUE(chunk_b64("7", k, std::string(kChunk, 'a')).ok) << k;
    EXPECT_EQ(begin_sized("7", "again.bin", total, total * kChunk).json, "true");
    EXPECT_EQ(std::filesystem::file_size(part(7)), 0U);
    for (std::uint32_t k = 0; k < total; ++k) ASSERT_TRUE(chunk_b64("7", k, std::string(kChunk, 'b')).ok) << k;
    EXPECT_EQ(by_id("file_receive_done", "7").json, test::q(inbox() + "/again.bin"));
    EXPECT_TRUE(read_file(inbox() + "/again.bin") == std::string(total * kChunk, 'b'));
  });
  if (!own_fs) GTEST_SKIP() << "the small disk needs a mount namespace of its own";
}

TEST_F(FileLimitsTest, ChunksAsBase64OrAsAnArrayOfBytes) {
  ASSERT_TRUE(begin("7", "mixed.bin", 3).ok);
  const std::string bytes("\x00\xff\x10 binary\n", 10);
  EXPECT_EQ(chunk_b64("7", 0, bytes).json, "1");
  EXPECT_EQ(chunk("7", 1, bytes).json, "2");
  EXPECT_EQ(call("file_receive_chunk", R"({"args":["7",2,[104,105]]})").json, "3");  // the array form of the record
  ASSERT_TRUE(by_id("file_receive_done", "7").ok);
  EXPECT_EQ(read_file(inbox() + "/mixed.bin"), bytes + bytes + "hi");

  ASSERT_TRUE(begin("8", "e.bin", 1).ok);
  const std::string prefix = "invalid args `args` for command `file_receive_chunk`: ";
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":"8","idx":0})", prefix + "missing field `data`"},
      {R"({"id":"8","idx":0,"data":[1],"dataB64":"AQ=="})", prefix + "either `data` or `dataB64`, not both"},
      {R"({"id":"8","idx":0,"dataB64":"AQ"})", "record build: bad base64 data"},
      {R"({"id":"8","idx":0,"dataB64":7})", prefix + "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [args, text] : refused) {
    EXPECT_EQ(call("file_receive_chunk", R"({"args":)" + args + "}").json, test::q(text)) << args;
  }
  EXPECT_EQ(chunk_b64("8", 0, "").json, "1");  // empty base64 is an empty chunk
}

}  // namespace
}  // namespace tv
