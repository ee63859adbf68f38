// File records, transfer ids and the file module's texts.
#include <gtest/gtest.h>
#include "src/base/utf8.h"
#include <sodium.h>

#include <string>

#include "apps/shared/src/file_xfer.h"
#include "src/file_error.h"
#include "src/file_receive.h"

namespace tv {
namespace {

namespace fx = file_xfer;

// Pins down what file transfer puts on the wire and says in text: ids and chunk counts derived
// from a name and a size, the byte layout of the META, CHUNK, DONE and RESUME records, decimal
// ids, error texts and local file names. The tests run tables of inputs and wanted results through
// the functions and share no state, so their order does not matter. Built records are compared
// byte for byte, and RESUME records also go back through their parser.
std::string text(const fx::Bytes& b) { return {b.begin(), b.end()}; }

// The id is the first eight bytes of a SHA-256 over the name, a bar and the size as eight
// big-endian bytes. For the empty name and size 256 the input is the bar, six zeros, 1 and 0.
TEST(FileRecords, StableIdHashesNameBarAndSize) {
  EXPECT_EQ(fx::stable_file_id("a.txt", 5), 7037032031720577760ULL);
  // The empty name still hashes "|" and the size.
  const unsigned char input[9] = {'|', 0, 0, 0, 0, 0, 0, 0x01, 0x00};
  unsigned char digest[32];
  crypto_hash_sha256(digest, input, sizeof input);
  EXPECT_EQ(fx::stable_file_id("", 256), fx::get_u64(digest));
  EXPECT_NE(fx::stable_file_id("a.txt", 6), fx::stable_file_id("a.txt", 5));
}

TEST(FileRecords, ChunkCounts) {
  // A chunk holds 32768 bytes and an empty file still has one chunk, so 32768 gives 1 and 32769
  // gives 2. The count must fit 32 bits: one byte past UINT32_MAX full chunks gives nullopt.
  // UINT64_MAX guards the rounding, since adding 32767 to it before dividing would wrap to a tiny
  // number.
  const std::pair<std::uint64_t, std::optional<std::uint32_t>> cases[] = {
      {0, 1},
      {1, 1},
      {32768, 1},
      {32769, 2},
      {65536, 2},
      {(std::uint64_t{UINT32_MAX}) * 32768, UINT32_MAX},
      {(std::uint64_t{UINT32_MAX}) * 32768 + 1, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (auto [size, want] : cases) EXPECT_EQ(fx::chunk_count(size), want) << size;
}

TEST(FileRecords, MetaRecordByteForByte) {
  auto r = fx::build_meta_record(7037032031720577760ULL, "a.txt", 5, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), "\x01{\"id\":7037032031720577760,\"name\":\"a.txt\",\"size\":5,\"total_chunks\":1}");
  // One kind byte and 67 bytes of JSON.
  EXPECT_EQ(r->size(), 68U);

  // The id is a bare JSON number with all 20 digits, which a reader going through a double would
  // round. Quotes and line breaks are escaped, UTF-8 stays as it is. A total of 2 for one byte
  // passes too: the builder does not compare total and size.
  auto escaped = fx::build_meta_record(UINT64_MAX, "say \"hi\"\n\xE6\x96\x87.txt", 1, 2);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(text(*escaped),
            "\x01{\"id\":18446744073709551615,\"name\":\"say \\\"hi\\\"\\n\xE6\x96\x87.txt\",\"size\":1,"
            "\"total_chunks\":2}");
}

TEST(FileRecords, MetaRecordNameRules) {
  // 4096 is the last length accepted. Bad names are refused, not repaired.
  EXPECT_TRUE(fx::build_meta_record(1, std::string(4096, 'n'), 0, 1));
  EXPECT_EQ(fx::build_meta_record(1, std::string(4097, 'n'), 0, 1).error(), "file name too long");
  EXPECT_EQ(fx::build_meta_record(1, "", 0, 1).error(), "empty file name");
  EXPECT_EQ(fx::build_meta_record(1, "bad\xFF", 0, 1).error(), "meta json: file name is not valid UTF-8");
}

TEST(FileRecords, ChunkDoneResumeLayouts) {
  const std::uint8_t data[] = {0xAA, 0xBB};
  // Kind byte, eight bytes of id, four of index, both big-endian, then the data: the header takes
  // 13 bytes, which is all an empty chunk has.
  EXPECT_EQ(fx::build_chunk_record(0x0102030405060708ULL, 0x0A0B0C0D, data),
            (fx::Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D, 0xAA, 0xBB}));
  EXPECT_EQ(fx::build_chunk_record(9, 0, {}).size(), 13U);
  EXPECT_EQ(fx::build_done_record(0x0102030405060708ULL), (fx::Bytes{3, 1, 2, 3, 4, 5, 6, 7, 8}));
  const std::uint32_t missing[] = {5, 1, 5};
  // The count comes before the indices, and order and repeats are kept: 5, 1, 5 is written as
  // three entries.
  EXPECT_EQ(fx::build_resume_record(7, missing),
            (fx::Bytes{4, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 5}));
}

TEST(FileRecords, ResumeParsing) {
  auto empty = fx::parse_resume_record(fx::build_resume_record(42, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->id, 42U);
  EXPECT_TRUE(empty->missing.empty());

  const std::uint32_t list[] = {9, 0, 9};
  auto round = fx::parse_resume_record(fx::build_resume_record(UINT64_MAX, list));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->id, UINT64_MAX);
  EXPECT_EQ(round->missing, (std::vector<std::uint32_t>{9, 0, 9}));

  fx::Bytes one_short = fx::build_resume_record(1, std::vector<std::uint32_t>{7});
  one_short.pop_back();
  // A bare header that announces UINT32_MAX indices. The size it calls for, 17179869180, needs 64
  // bits; in 32 bits the product would wrap to 4294967292.
  fx::Bytes huge_count(13, 0);
  huge_count[0] = 4;
  huge_count[9] = huge_count[10] = huge_count[11] = huge_count[12] = 0xFF;
  // The kind is judged before the length: a DONE record is shorter than 13 bytes, yet is reported
  // as the wrong kind. Twelve bytes of 4 have the right kind and fail on length.
  const std::pair<fx::Bytes, std::string> bad[] = {
      {{}, "not a RESUME record"},
      {fx::build_done_record(1), "not a RESUME record"},
      {fx::Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a RESUME record"},
      {fx::Bytes(12, 4), "RESUME header too short"},
      {one_short, "RESUME body size 3 != count*4 (4)"},
      {huge_count, "RESUME body size 0 != count*4 (17179869180)"},
  };
  for (const auto& [record, want] : bad) EXPECT_EQ(fx::parse_resume_record(record).error(), want);
}

TEST(FileIds, ParseTransferId) {
  // The limit is on the value, not on the number of digits, so leading zeros do no harm.
  const std::pair<std::string, std::uint64_t> good[] = {
      {"+5", 5}, {"007", 7}, {"0", 0}, {"+12", 12}, {"18446744073709551615", UINT64_MAX},
      {"000000000000000000000018446744073709551615", UINT64_MAX}};
  for (const auto& [t, want] : good) EXPECT_EQ(parse_transfer_id(t), want) << t;
  // The first entry is UINT64_MAX plus one. A minus is refused even before zero, and the last
  // entry is a full-width five, which is not an ASCII digit.
  for (std::string t : {"18446744073709551616", "99999999999999999999", "-5", "-0", "+", "-", "", " 5", "5 ",
                        "++5", "5a", "abc", "0x10", "1_000", "\xEF\xBC\x95"}) {
    auto r = parse_transfer_id(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(to_string(r.error()), "bad id: " + t);
  }
}

TEST(FileIds, ErrorTexts) {
  const std::pair<FileError, std::string> cases[] = {
      {FileError::io("gone"), "io: gone"},
      {FileError::not_registered(UINT64_MAX), "file not registered: 18446744073709551615"},
      {FileError::chunk_out_of_range(3, 3), "chunk idx 3 out of range (total 3)"},
      {FileError::bad_id("x y"), "bad id: x y"},
      {FileError::record_build("RESUME header too short"), "record build: RESUME header too short"},
      {FileError::encrypt("session not found: s"), "encrypt: session not found: s"},
      {FileError::lock_poisoned(), "internal lock poisoned"},
      {FileError::limit("too much"), "limit: too much"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(to_string(e), want);
}

TEST(FileNames, SafeNames) {
  // Each forbidden or control character becomes one underscore, even the two-byte C1 control. Only
  // the whole names ".", ".." and "" turn into "file". Strings with a NUL need an explicit length,
  // and "b" stands in a literal of its own because \x85 would swallow it as a hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c?d", "a_b_c_d"},
      {R"(\*"<>|)", "______"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"报告 v2.pdf", "报告 v2.pdf"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"/", "_"},
      {std::string("..\0x", 4), ".._x"},
      {std::string("\0", 1), "_"},
      {"a\nb\tc\x7F", "a_b_c_"},
      {"a\xC2\x85" "b", "a_b"},   // C1 control
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_name(in), want) << in;
}

TEST(FileNames, LongNamesAreCutKeepingTheExtension) {
  // 307 bytes against a limit of 255: only the last extension is kept, so 252 letters and ".gz"
  // remain and ".tar" is lost.
  std::string long_ascii = std::string(300, 'x') + ".tar.gz";
  std::string cut = safe_file_name(long_ascii);
  EXPECT_EQ(cut.size(), 255U);
  EXPECT_EQ(cut, std::string(252, 'x') + ".gz");

  // Three-byte characters: the cut never splits one.
  std::string wide;
  // 600 bytes and ".txt". The extension leaves 251 bytes, which is 83 whole characters and two
  // bytes over.
  for (int k = 0; k < 200; ++k) wide += "\xE6\x96\x87";
  std::string wide_cut = safe_file_name(wide + ".txt");
  EXPECT_LE(wide_cut.size(), 255U);
  EXPECT_TRUE(utf8::valid(wide_cut));
  EXPECT_TRUE(wide_cut.ends_with(".txt"));
  EXPECT_EQ(safe_file_name(std::string(255, 'y')), std::string(255, 'y'));
  // No usable extension: a plain cut.
  EXPECT_EQ(safe_file_name("." + std::string(400, 'z')).size(), 255U);
}

TEST(FilePaths, LastComponentAndLossyText) {
  // A trailing slash or "." is skipped, but a path that ends in ".." or is only the root has no
  // name. Invalid UTF-8 gives nullopt here, whereas utf8::lossy below replaces it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b.txt", "b.txt"}, {"/a/b/", "b"},          {"b", "b"},           {"/a/b/.", "b"},
      {"/", std::nullopt},   {"/a/..", std::nullopt}, {".", std::nullopt},  {"", std::nullopt},
      {"/a/\xFF", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(last_component_utf8(in), want) << in;
  EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8::lossy("\xE6\x96"), "\xEF\xBF\xBD");  // a truncated sequence is one replacement
  EXPECT_EQ(utf8::lossy("\xE6\x96\x87"), "\xE6\x96\x87");
}

}  // namespace
}  // namespace tv
