// Sending files as sealed FILE records, and a whole transfer through both halves.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "apps/shared/src/file_xfer.h"
#include "src/base/log.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

namespace fx = file_xfer;

// Drives the sending commands and opens what they return with the peer's key, so records are
// compared as plaintext and not as ciphertext. A begin registers a file and answers with its id,
// its size, its chunk count and a sealed META record; chunks, the DONE record and resume parsing
// then refer to that id until a finish removes it. The registered files are in stores.file_send,
// keyed by the id, and the session comes from the setup. The last test runs a whole transfer
// through the receiving commands too.
class FileSendTest : public test::E2eFixture {
 protected:
  std::filesystem::path dir;
  crypto::SecretKey peer_key;
  std::string session;

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvane-send-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // Files outside the data folder would be refused before any of this is reached, so dir is made
    // the data folder; the two other folders stay empty.
    stores.paths->set_app_folders({dir.string(), "", ""});
    log::set_sink([](log::Stream, std::string_view) {});
    // Leaves a session ready to seal and puts the key for opening its frames into peer_key.
    session = keyed("room-1", &peer_key);
  }
  void TearDown() override {
    // The silent sink is global, so it has to be taken out again for the tests that follow.
    log::reset_sink();
    std::filesystem::remove_all(dir);
  }

  std::string p(const std::string& rel) const { return (dir / rel).string(); }
  void write_file(const std::string& rel, std::string_view bytes) {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }

  // The plaintext of a sealed FILE frame given as base64; checks the tag.
  fx::Bytes open_frame(std::string_view b64) {
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(base64::decode(b64, frame, nullptr));
    auto opened = wire::parse_tagged(peer_key.bytes(), frame);
    // EXPECT and an early return, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text);
    if (!opened) return {};
    EXPECT_EQ(opened->tag, wire::kFile);
    return opened->plaintext;
  }
  // The plaintext of a command that answers one sealed frame.
  fx::Bytes sealed(std::string_view name, const std::string& payload) {
    auto doc = json::parse(ok_json(name, payload));
    if (!doc) return {};
    return open_frame(doc->root().str);
  }

  // The answer of a begin, with the META record already opened. The id stays the decimal text of
  // the reply, ready to go back into later commands; tests that build records turn it into a
  // number.
  struct Begun {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t total = 0;
    fx::Bytes meta;
  };
  Begun begin(const std::string& path) {
    auto doc = json::parse(ok_json("file_send_begin", args(session, {{"path", json::quote(path)}})));
    if (!doc) return {};
    const auto& r = doc->root();
    return {std::string(r.find("id")->str), std::string(r.find("name")->str), r.find("size")->u,
            static_cast<std::uint32_t>(r.find("totalChunks")->u), open_frame(r.find("metaWireB64")->str)};
  }
  std::string chunk_args(const std::string& id, std::uint32_t idx) {
    // The id is sent as a JSON string and the index as a number, which is what the commands
    // accept.
    return args(session, {{"id", json::quote(id)}, {"idx", std::to_string(idx)}});
  }
  fx::Bytes chunk(const std::string& id, std::uint32_t idx) { return sealed("file_send_chunk", chunk_args(id, idx)); }
};

fx::Bytes chunk_record(std::uint64_t id, std::uint32_t idx, std::string_view data) {
  // The span only views the caller's characters; build_chunk_record makes the record from them
  // before data goes away.
  return fx::build_chunk_record(id, idx, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

TEST_F(FileSendTest, BeginChunksAndDoneAreSealedRecords) {
  // One full chunk and one byte more, with a last byte that differs, so chunk 1 holds just the
  // "z".
  std::string content(32769, 'a');
  content.back() = 'z';
  write_file("docs/report.txt", content);
  Begun b = begin(p("docs/report.txt"));
  const std::uint64_t id = fx::stable_file_id("report.txt", 32769);
  EXPECT_EQ(b.id, std::to_string(id));
  EXPECT_EQ(b.name, "report.txt");
  EXPECT_EQ(b.size, 32769U);
  EXPECT_EQ(b.total, 2U);
  EXPECT_EQ(b.meta, *fx::build_meta_record(id, "report.txt", 32769, 2));
  EXPECT_EQ(chunk(b.id, 0), chunk_record(id, 0, std::string_view(content).substr(0, 32768)));
  EXPECT_EQ(chunk(b.id, 1), chunk_record(id, 1, "z"));
  // Asking again gives the same record: a chunk is not used up by being sent, which resending
  // relies on.
  EXPECT_EQ(chunk(b.id, 0), chunk_record(id, 0, std::string_view(content).substr(0, 32768)));  // again
  EXPECT_EQ(error("file_send_chunk", chunk_args(b.id, 2)), "chunk idx 2 out of range (total 2)");
  EXPECT_EQ(sealed("file_send_done", args(session, {{"id", json::quote(b.id)}})), fx::build_done_record(id));
  // The id is parsed to a number before the lookup, so a leading plus finds the same file.
  EXPECT_EQ(sealed("file_send_done", args(session, {{"id", json::quote("+" + b.id)}})), fx::build_done_record(id));
}

TEST_F(FileSendTest, EmptyShrinkingAndGrowingFiles) {
  write_file("empty", "");
  Begun e = begin(p("empty"));
  EXPECT_EQ(e.total, 1U);
  // The header alone: an empty file still sends one chunk, without data.
  EXPECT_EQ(chunk(e.id, 0).size(), 13U);
  EXPECT_EQ(error("file_send_chunk", chunk_args(e.id, 1)), "chunk idx 1 out of range (total 1)");

  // 70000 bytes make three chunks, starting at 0, 32768 and 65536. The total is fixed at the
  // begin, whatever happens to the file later.
  write_file("varies", std::string(70000, 'v'));
  Begun v = begin(p("varies"));
  ASSERT_EQ(v.total, 3U);
  const std::uint64_t id = std::stoull(v.id);
  std::filesystem::resize_file(p("varies"), 40000);
  // Of 40000 bytes, 7232 lie behind the start of chunk 1. Chunk 2 starts past the end and comes
  // back empty, not as an error.
  EXPECT_EQ(chunk(v.id, 1), chunk_record(id, 1, std::string(40000 - 32768, 'v')));
  EXPECT_EQ(chunk(v.id, 2), chunk_record(id, 2, ""));
  std::filesystem::resize_file(p("varies"), 200000);
  // The chunk held 4464 bytes at the begin and is now read in full, up to 32768. Index 3 stays out
  // of range although the file has bytes there.
  EXPECT_EQ(chunk(v.id, 2).size(), 13U + 32768);
  EXPECT_EQ(error("file_send_chunk", chunk_args(v.id, 3)), "chunk idx 3 out of range (total 3)");
}

TEST_F(FileSendTest, NamesIdsAndReplacement) {
  std::filesystem::create_directories(p("folder"));
  EXPECT_EQ(error("file_send_begin", args(session, {{"path", json::quote(p("folder"))}})),
            "io: not a regular file: " + p("folder"));

  // Same name and same size, so the same id: neither the folder nor the content goes into it.
  write_file("one/same.txt", "first");
  write_file("two/same.txt", "other");
  Begun a = begin(p("one/same.txt"));
  Begun a2 = begin(p("one/same.txt"));
  Begun b = begin(p("two/same.txt"));
  EXPECT_EQ(a.id, a2.id);
  EXPECT_EQ(a.id, b.id);
  // Three begins leave one entry, because each replaces the one before it.
  EXPECT_EQ(stores.file_send->lock().value()->count(std::stoull(a.id)), 1U);
  EXPECT_EQ(chunk(a.id, 0), chunk_record(std::stoull(a.id), 0, "other"));  // the last registration wins

  EXPECT_TRUE(error("file_send_begin", args(session, {{"path", json::quote(p("missing"))}})).starts_with("io: "));
}

TEST_F(FileSendTest, FinishAndIdErrors) {
  write_file("f", "x");
  Begun f = begin(p("f"));
  const std::string finish = R"({"args":{"id":)" + json::quote(f.id) + "}}";
  EXPECT_EQ(ok_json("file_send_finish", finish), "true");
  // Finishing twice is no error; false says that there was nothing left to remove.
  EXPECT_EQ(ok_json("file_send_finish", finish), "false");
  // The fields may also be given by position, in an array.
  EXPECT_EQ(ok_json("file_send_finish", R"({"args":["404"]})"), "false");
  EXPECT_EQ(error("file_send_chunk", chunk_args(f.id, 0)), "file not registered: " + f.id);
  EXPECT_EQ(error("file_send_done", args(session, {{"id", json::quote(f.id)}})), "file not registered: " + f.id);
  EXPECT_EQ(error("file_send_chunk", chunk_args("abc", 0)), "bad id: abc");
  // Two spaces: one from the message, one from the id, which is not trimmed.
  EXPECT_EQ(error("file_send_finish", R"({"args":{"id":" 1"}})"), "bad id:  1");
  // No file has the id 1, and still the index is what the error names: the arguments are decoded
  // before the lookup.
  EXPECT_EQ(error("file_send_chunk", args(session, {{"id", "\"1\""}, {"idx", "-1"}})),
            "invalid args `args` for command `file_send_chunk`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error("file_send_chunk", args(session, {{"id", "\"1\""}, {"idx", "4294967296"}})),
            "invalid args `args` for command `file_send_chunk`: invalid value: integer `4294967296`, expected u32");
}

TEST_F(FileSendTest, ResumeRecordsAndPlainSealing) {
  auto parse = [&](const fx::Bytes& record) {
    return call("file_parse_resume", R"({"args":{"recordB64":)" + json::quote(test::b64(record)) + "}}").json;
  };
  write_file("five.bin", std::string(4 * 32768 + 1, 'f'));  // 5 chunks
  Begun b = begin(p("five.bin"));
  ASSERT_EQ(b.total, 5U);
  const std::uint64_t id = std::stoull(b.id);
  const std::uint32_t list[] = {4, 1, 4};
  // Order and repeats reach the page unchanged; the id goes out as a string.
  EXPECT_EQ(parse(fx::build_resume_record(id, list)), R"({"id":")" + b.id + R"(","missing":[4,1,4]})");
  EXPECT_EQ(parse(fx::build_resume_record(id, {})), R"({"id":")" + b.id + R"(","missing":[]})");
  // No transfer has the id 3 either, but the kind of the record is judged first.
  EXPECT_EQ(parse(fx::build_done_record(3)), json::quote("record build: not a RESUME record"));
  EXPECT_EQ(parse(fx::Bytes(12, 4)), json::quote("record build: RESUME header too short"));
  EXPECT_EQ(error("file_parse_resume", R"({"args":{"recordB64":"%%%"}})"), "record build: bad base64");
  fx::Bytes short_body = fx::build_resume_record(id, list);
  short_body.pop_back();
  // Three indices need 12 bytes and one was taken off.
  EXPECT_EQ(parse(short_body), json::quote("record build: RESUME body size 11 != count*4 (12)"));
}

// A resume record is read only for a transfer in flight, and never lists more indices than
// that transfer has chunks: judged from its header, before the rest is decoded.
TEST_F(FileSendTest, ResumeRecordsOfNoTransferOrTooManyIndicesAreRefused) {
  auto parse = [&](const fx::Bytes& record) {
    return call("file_parse_resume", R"({"args":{"recordB64":)" + json::quote(test::b64(record)) + "}}").json;
  };
  write_file("two.bin", std::string(32769, 't'));  // 2 chunks
  Begun b = begin(p("two.bin"));
  const std::uint64_t id = std::stoull(b.id);
  const std::vector<std::uint32_t> three = {0, 1, 1};
  // The limit counts entries, not different indices: 0, 1, 1 is refused for a file of two chunks
  // although each index is valid, while 1, 1 passes.
  struct Case {
    fx::Bytes record;
    std::string answer;
  } cases[] = {
      {fx::build_resume_record(id + 1, {}), json::quote("file not registered: " + std::to_string(id + 1))},
      {fx::build_resume_record(id, three), json::quote("limit: resume lists 3 indices, the transfer has 2 chunks")},
      {fx::build_resume_record(id, std::vector<std::uint32_t>{1, 1}), R"({"id":")" + b.id + R"(","missing":[1,1]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.record), c.answer);
  // A header that announces a million indices, followed by text that is not base64:
  // refused by its count, the rest never decoded.
  fx::Bytes head = fx::build_resume_record(id, {});
  // The count sits at offset 9, behind the kind byte and the eight bytes of the id; 1 << 20 is
  // 1048576.
  fx::put_u32(head.data() + 9, 1u << 20);
  std::string text = test::b64(head);
  // The 13 header bytes take 20 base64 characters, so the invalid signs start right behind the
  // header. Decoding the whole text first would give "bad base64" instead.
  text.resize(20);
  text += std::string(64, '%');
  EXPECT_EQ(error("file_parse_resume", R"({"args":{"recordB64":)" + json::quote(text) + "}}"),
            "limit: resume lists 1048576 indices, the transfer has 2 chunks");
  ASSERT_EQ(ok_json("file_send_finish", R"({"args":{"id":)" + json::quote(b.id) + "}}"), "true");
  // The record that was fine before the finish is now refused, since the id is no longer
  // registered.
  EXPECT_EQ(parse(fx::build_resume_record(id, {})), json::quote("file not registered: " + b.id));
}

TEST_F(FileSendTest, PlainSealing) {

  auto plain = [&](const std::string& b64) {
    return args(session, {{"plainB64", json::quote(b64)}});
  };
  // An empty plaintext is still sealed into a frame, and the frame opens to nothing.
  EXPECT_EQ(sealed("file_encrypt_plain", plain("")), fx::Bytes{});
  EXPECT_EQ(sealed("file_encrypt_plain", plain(test::b64("any bytes"))), fx::Bytes(std::begin("any bytes"),
                                                                                      std::end("any bytes") - 1));
  // Three characters without padding are not accepted as base64.
  EXPECT_EQ(error("file_encrypt_plain", plain("AAA")), "record build: bad base64 plain");
}

TEST_F(FileSendTest, SealingFailuresKeepTheEntry) {
  write_file("s.txt", "hello");
  const std::string begin_args = R"({"args":{"sessionId":"nope","path":)" + json::quote(p("s.txt")) + "}}";
  // The file is registered before the sealing is tried, so the failure leaves it in place and only
  // the answer is lost.
  EXPECT_EQ(error("file_send_begin", begin_args), "encrypt: session not found: nope");
  const std::string id = std::to_string(fx::stable_file_id("s.txt", 5));
  // The id is worked out from the name and the size, and a good session can go on from there
  // without a second begin.
  EXPECT_EQ(chunk(id, 0), chunk_record(std::stoull(id), 0, "hello"));
  // This session has no key yet, so sealing fails for another reason than an unknown session.
  auto pending = generate("room-2");
  EXPECT_EQ(error("file_send_done", args(pending.id, {{"id", json::quote(id)}})),
            "encrypt: kex not yet derived (call e2e_kex_derive first)");
  EXPECT_EQ(error("file_encrypt_plain", args("nope", {{"plainB64", "\"\""}})), "encrypt: session not found: nope");

  // From here on each command that takes this lock has to report it. Even the finish with an
  // unknown id does, where it would otherwise answer false.
  stores.file_send->TEST_poison();
  EXPECT_EQ(error("file_send_begin", args(session, {{"path", json::quote(p("s.txt"))}})), "internal lock poisoned");
  EXPECT_EQ(error("file_send_chunk", chunk_args(id, 0)), "internal lock poisoned");
  EXPECT_EQ(error("file_send_done", args(session, {{"id", json::quote(id)}})), "internal lock poisoned");
  EXPECT_EQ(error("file_send_finish", R"({"args":{"id":"1"}})"), "internal lock poisoned");
}

// 20 MiB of random bytes: sent chunk by chunk, opened with the peer's key, received out of
// order with one chunk held back until missing and resume ask for it again.
TEST_F(FileSendTest, RoundTripThroughBothHalves) {
  std::string content(20u << 20, '\0');
  // A fixed seed gives the same content on each run. The size is a multiple of 8, so the last copy
  // below ends exactly at the end of the string.
  std::mt19937_64 rng(2024);
  for (std::size_t k = 0; k < content.size(); k += 8) {
    std::uint64_t r = rng();
    std::memcpy(content.data() + k, &r, 8);
  }
  write_file("out/big.bin", content);
  const std::string temp = p("Telvane-Temp"), inbox = p("Telvane-Inbox");

  Begun b = begin(p("out/big.bin"));
  // 20971520 bytes divided by 32768.
  ASSERT_EQ(b.total, 640U);
  // The receiving side reads the meta record's JSON, its id as an exact 64-bit number.
  ASSERT_EQ(b.meta[0], fx::kMeta);
  // The JSON starts behind the kind byte.
  auto meta = json::parse(std::string(b.meta.begin() + 1, b.meta.end()));
  ASSERT_TRUE(meta);
  const std::string rx_id = std::to_string(meta->root().find("id")->u);
  ASSERT_EQ(rx_id, b.id);
  EXPECT_EQ(ok_json("file_receive_begin",
                    R"({"args":{"id":)" + json::quote(rx_id) + R"(,"name":)" +
                        json::quote(meta->root().find("name")->str) + R"(,"totalChunks":)" +
                        std::to_string(meta->root().find("total_chunks")->u) + R"(,"tempDir":)" + json::quote(temp) +
                        R"(,"inboxDir":)" + json::quote(inbox) + "}}"),
            "true");

  // Plays the page of the receiving side: takes the record apart at its fixed offsets, id at 1,
  // index at 9, data behind the header, and passes the data on as a JSON array of numbers. Returns
  // the command's answer.
  auto deliver = [&](const fx::Bytes& record) {
    EXPECT_EQ(record[0], fx::kChunk);
    const std::uint64_t id = fx::get_u64(record.data() + 1);
    const std::uint32_t idx = fx::get_u32(record.data() + 9);
    std::string data = "[";
    for (std::size_t k = fx::kChunkHeaderSize; k < record.size(); ++k) {
      if (k > fx::kChunkHeaderSize) data += ',';
      data += std::to_string(record[k]);
    }
    data += "]";
    return ok_json("file_receive_chunk", R"({"args":{"id":)" + json::quote(std::to_string(id)) + R"(,"idx":)" +
                                             std::to_string(idx) + R"(,"data":)" + data + "}}");
  };

  std::vector<std::uint32_t> order(b.total);
  for (std::uint32_t k = 0; k < b.total; ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), rng);
  // Whichever index the shuffle put at place 17; the other 639 chunks are delivered in shuffled
  // order.
  const std::uint32_t held = order[17];
  for (std::uint32_t idx : order) {
    if (idx != held) deliver(chunk(b.id, idx));
  }
  fx::Bytes done = sealed("file_send_done", args(session, {{"id", json::quote(b.id)}}));
  ASSERT_EQ(done[0], fx::kDone);
  const std::string done_id = std::to_string(fx::get_u64(done.data() + 1));
  const std::string by_id = R"({"args":{"id":)" + json::quote(done_id) + "}}";
  // The failed done does not end the transfer: the calls below still find it and complete it.
  EXPECT_EQ(error("file_receive_done", by_id),
            "record build: incomplete: missing 1 chunks (first=[" + std::to_string(held) + "])");

  // The receiver's resume record goes back sealed; the sender reads it and resends.
  auto missing = json::parse(ok_json("file_receive_missing", by_id));
  ASSERT_TRUE(missing);
  // Sealed and opened again, so what the sender parses has made the same trip as a real record.
  fx::Bytes resume_plain = sealed(
      "file_encrypt_plain", args(session, {{"plainB64", json::quote(missing->root().find("resumePlainB64")->str)}}));
  auto parsed = json::parse(
      ok_json("file_parse_resume", R"({"args":{"recordB64":)" + json::quote(test::b64(resume_plain)) + "}}"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->root().find("id")->str, b.id);
  ASSERT_EQ(parsed->root().find("missing")->size(), 1U);
  for (const auto& idx : parsed->root().find("missing")->items) {
    // With the held chunk all 640 are in, and that is the number answered.
    EXPECT_EQ(deliver(chunk(b.id, static_cast<std::uint32_t>(idx.u))), "640");
  }
  // The file ends up in the inbox under the name from the META record.
  EXPECT_EQ(ok_json("file_receive_done", by_id), json::quote(inbox + "/big.bin"));
  std::ifstream in(inbox + "/big.bin", std::ios::binary);
  std::string received{std::istreambuf_iterator<char>(in), {}};
  // Compared with == because EXPECT_EQ would print both strings, 20 MiB each, if they differed.
  EXPECT_TRUE(received == content) << "received " << received.size() << " bytes";
  EXPECT_EQ(ok_json("file_send_finish", R"({"args":{"id":)" + json::quote(b.id) + "}}"), "true");
}

}  // namespace
}  // namespace tv
