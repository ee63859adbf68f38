// Session, file and terminal commands called from several threads on shared ids, through
// one dispatcher as the hosts do. The outcomes are checked, never the timing: no counter
// value is lost or used twice, every frame opens under the peer's key, and the stores end
// in a state that the calls explain. Run under ThreadSanitizer in CI as well.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "apps/shared/src/file_xfer.h"
#include "src/log.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

// Eight threads divide the work of every test. The chunk counts further down, 48 and 96, are
// multiples of eight, so a stride of kThreads gives each thread an equal share.
constexpr int kThreads = 8;
// Bit 63 of a frame's sequence. The sealing test expects it set in every frame, and masking it off
// leaves the plain counter, which starts at 0.
constexpr std::uint64_t kRole = std::uint64_t{1} << 63;

// Runs body(t) for t = 0 .. n-1, each on its own thread, and returns after all have ended. The
// caller can then read what the bodies wrote without a lock. One body object serves all threads,
// so whatever it shares must be atomic or guarded.
template <class F>
void on_threads(int n, F&& body) {
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < n; ++t) {
    // t is captured by value because the loop changes it while earlier threads already run. The
    // rest is captured by reference and outlives them, as the join comes before the return.
    threads.emplace_back([&, t] {
      // Start together, so that the calls overlap.
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      body(t);
    });
  }
  // A std::thread destroyed while still joinable ends the process, so each one is joined before
  // the vector goes out of scope.
  for (auto& th : threads) th.join();
}

// Gives each test a silent log and a temporary data folder of its own, plus helpers that open
// sealed frames and check their counters once the threads are done.
class Stress : public test::E2eFixture {
 protected:
  // Guards the result vectors that threads merge into. It is taken after a command has answered,
  // never around the call, since holding it there would serialize the very calls that should
  // overlap.
  std::mutex mu;
  std::filesystem::path dir;

  void SetUp() override {
    log::set_sink([](log::Stream, std::string_view) {});
    // mkdtemp overwrites the six X in place, so the template must be a writable string, and
    // afterwards it holds the real folder name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvane-stress-XXXXXX").string();
    // A failure here ends SetUp, and gtest then skips the test body but still runs TearDown. dir
    // is empty in that case, and removing an empty path does nothing.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    stores.paths->set_app_folders({dir.string(), "", ""});  // the test's folder is the data folder
  }
  void TearDown() override {
    log::reset_sink();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, so cleaning up cannot
    // fail the test.
    std::filesystem::remove_all(dir, ec);
  }

  // The answer's text when it is a JSON string (a frame), else empty.
  std::string frame_text(const Reply& r) {
    auto doc = json::parse(r.json);
    return r.ok && doc && doc->root().kind == json::Kind::String ? std::string(doc->root().str) : std::string();
  }

  // What one sealed frame yields. seq still carries the role bit, so callers mask it before they
  // compare counters.
  struct Opened {
    std::uint64_t seq = 0;
    std::string tag;
    std::vector<std::uint8_t> plaintext;
  };
  // Decodes and opens one frame under the given key. Failures are recorded with EXPECT, because
  // ASSERT needs a function returning void. A frame that does not open gives an empty Opened and
  // the test goes on.
  static Opened open(const crypto::SecretKey& key, std::string_view b64) {
    std::vector<std::uint8_t> f;
    EXPECT_TRUE(base64::decode(b64, f, nullptr));
    auto o = wire::parse_tagged(key.bytes(), f);
    EXPECT_TRUE(o) << "a frame that does not open";
    if (!o) return {};
    return {test::be64(f), std::string(wire::tag_text(o->tag)), std::move(o->plaintext)};
  }

  // Counter values per channel: each exactly 0 .. n-1, once.
  static void expect_contiguous(const std::map<std::string, std::vector<std::uint64_t>>& by_channel) {
    for (const auto& [channel, values] : by_channel) {
      // Distinct values with minimum 0 and maximum n-1 can only be 0 .. n-1. For example 0,1,1,3
      // has three distinct values out of four, so one was repeated, while 0,1,3 is distinct but
      // ends at 3 instead of 2, so one was lost.
      std::set<std::uint64_t> unique(values.begin(), values.end());
      EXPECT_EQ(unique.size(), values.size()) << channel << ": a counter value used twice";
      // begin and rbegin of an empty set must not be dereferenced.
      ASSERT_FALSE(unique.empty());
      EXPECT_EQ(*unique.begin(), 0U) << channel;
      EXPECT_EQ(*unique.rbegin(), values.size() - 1) << channel << ": a counter value lost";
    }
  }
};

// Maps a frame tag to the counter it draws from. Both audio tags share one counter and so do the
// three SSH tags, so checking them tag by tag would show gaps. Any other tag is its own channel.
std::string channel_of(std::string_view tag) {
  if (tag == "AUD2" || tag == "AUDO") return "audio";
  if (tag == "SSHC" || tag == "SSHD" || tag == "SSHE") return "ssh";
  return std::string(tag);
}

// Eight threads make 60 sealing calls each while also opening a peer frame and reading statistics.
// The 480 frames are opened afterwards on one thread and their counters grouped by channel.
TEST_F(Stress, SealingFromManyThreadsNeverRepeatsACounter) {
  crypto::SecretKey key;
  const std::string id = keyed("room", &key);
  // Terminal commands are refused until the session is connected, so this must succeed before the
  // threads start.
  ASSERT_TRUE(call("terminal_ssh_connect", args(id, {{"host", "\"h\""}, {"port", "22"}, {"username", "\"u\""},
                                                     {"authType", "\"password\""}, {"password", "\"pw\""}}))
                  .ok);
  // Each entry is a command with its extra arguments as raw JSON text, hence the inner quotes. The
  // two audio entries differ only in their tag, which makes both kinds compete for one counter.
  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> calls = {
      {"e2e_encrypt_chat", {{"text", "\"hi\""}, {"tsMs", "1"}}},
      {"e2e_encrypt_input", {{"eventJson", json::quote(R"({"MouseMove":{"x":1,"y":2}})")}}},
      {"e2e_encrypt_clip", {{"text", "\"c\""}}},
      {"e2e_encrypt_clip_image", {{"imageB64", "\"AQID\""}}},
      {"e2e_encrypt_audio", {{"tag", "\"AUD2\""}, {"pcmB64", "\"AQID\""}}},
      {"e2e_encrypt_audio", {{"tag", "\"AUDO\""}, {"pcmB64", "\"AQID\""}}},
      {"e2e_encrypt_video", {{"jpegB64", "\"AQID\""}}},
      {"file_encrypt_plain", {{"plainB64", "\"AQID\""}}},
      {"terminal_ssh_command", {{"cmd", "\"ls\""}}},
  };
  // A peer frame that every reader thread opens meanwhile.
  auto peer = wire::encrypt_tagged(key.bytes(), 7, wire::kVideo2, 9, std::vector<std::uint8_t>{1});
  const std::string peer_b64 = base64::encode(*peer);
  constexpr int kRounds = 60;
  std::vector<std::string> frames;
  std::atomic<int> failures{0};
  on_threads(kThreads, [&](int t) {
    std::vector<std::string> mine;
    for (int n = 0; n < kRounds; ++n) {
      // The offset t makes the threads call different commands in the same round: in round 0
      // thread 0 seals chat and thread 7 a file record. Over the rounds each thread goes through
      // the whole list.
      const auto& [name, extra] = calls[static_cast<std::size_t>(t + n) % calls.size()];
      Reply r = call(name, args(id, extra));
      std::string f = frame_text(r);
      if (f.empty()) ++failures;
      else mine.push_back(std::move(f));
      // This holds in 15 of the 60 rounds, so the same peer frame is opened 120 times in all and
      // must be accepted each time.
      if (n % 4 == 0) {
        failures += !call("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(peer_b64)}})).ok;
        failures += !call("get_bandwidth_stats", R"({"sessionId":)" + json::quote(id) + "}").ok;
      }
    }
    std::lock_guard g(mu);
    frames.insert(frames.end(), mine.begin(), mine.end());
  });
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kThreads * kRounds));
  std::map<std::string, std::vector<std::uint64_t>> by_channel;
  for (const auto& f : frames) {
    Opened o = open(key, f);
    EXPECT_EQ(o.seq & kRole, kRole);
    by_channel[channel_of(o.tag)].push_back(o.seq & ~kRole);
  }
  // The connect frame took SSH counter 0 before the threads started.
  by_channel["ssh"].push_back(0);
  expect_contiguous(by_channel);
}

// 200 generates for one room race with key derivations and role changes. Whatever the order, one
// session may remain at the end.
TEST_F(Stress, GeneratingForOneRoomLeavesOneSession) {
  constexpr int kRounds = 25;
  std::vector<std::string> ids;
  on_threads(kThreads, [&](int t) {
    std::vector<std::string> mine;
    for (int n = 0; n < kRounds; ++n) {
      Reply r = call("e2e_kex_generate", R"({"args":{"roomId":"shared"}})");
      auto doc = json::parse(r.json);
      // A failed generate adds no id, and the count after the join then comes out below 200.
      if (!r.ok || !doc) continue;
      std::string id(doc->root().find("sessionId")->str);
      mine.push_back(id);
      // Some are keyed at once, so that the next generate replaces them.
      if ((t + n) % 3 == 0) {
        auto peer = kex::LocalKeyPair::generate();
        // The answer is ignored on purpose: another thread's generate may have replaced this
        // session already. The same goes for the role change below.
        call("e2e_kex_derive", args(id, {{"peerPubkeyHex", json::quote(crypto::hex_lower(peer->public_key()))}}));
      }
      if (n % 5 == 0) call("e2e_set_role", args(id, {{"role", "\"controlled\""}}));
    }
    std::lock_guard g(mu);
    ids.insert(ids.end(), mine.begin(), mine.end());
  });
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kRounds));
  std::set<std::string> alive;
  // The statistics command serves as a probe for whether a session still exists. The set counts an
  // id once, however many generates answered with it.
  for (const auto& id : ids) {
    if (call("get_bandwidth_stats", R"({"sessionId":)" + json::quote(id) + "}").ok) alive.insert(id);
  }
  EXPECT_EQ(alive.size(), 1U) << "one session per room";
}

// Sends one file's chunks from all threads while the file is registered again, then lets all
// threads race to finish it. The opened frames must hold each chunk once with the right bytes.
TEST_F(Stress, ChunksOfOneTransferFromManyThreads) {
  crypto::SecretKey key;
  const std::string id = keyed("room", &key);
  constexpr std::uint32_t kChunks = 48;
  // 100 bytes less than 48 full chunks, so the last chunk is a short one.
  std::string content(kChunks * file_xfer::kChunkSize - 100, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const std::string path = (dir / "shared.bin").string();
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the first begin.
  std::ofstream(path, std::ios::binary) << content;

  std::vector<std::string> frames;
  // Each begin seals a meta record: its frame is kept with the others.
  auto begin = [&] {
    Reply r = call("file_send_begin", args(id, {{"path", json::quote(path)}}));
    auto doc = json::parse(r.json);
    if (!r.ok || !doc) return std::string();
    std::lock_guard g(mu);
    frames.emplace_back(doc->root().find("metaWireB64")->str);
    return std::string(doc->root().find("id")->str);
  };
  const std::string transfer = begin();
  ASSERT_FALSE(transfer.empty());
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  on_threads(kThreads, [&](int t) {
    std::vector<std::string> mine;
    // Thread 3, for instance, takes 3, 11, 19 and so on up to 43. No index belongs to two threads,
    // so a repeated chunk in the frames would come from the sender.
    for (std::uint32_t idx = static_cast<std::uint32_t>(t); idx < kChunks; idx += kThreads) {
      // Registering the same file again meanwhile changes nothing for the chunks.
      if (idx % 5 == 0) failures += begin() != transfer;
      Reply r = call("file_send_chunk", args(id, {{"id", json::quote(transfer)}, {"idx", std::to_string(idx)}}));
      std::string f = frame_text(r);
      if (f.empty()) ++failures;
      else mine.push_back(std::move(f));
    }
    std::lock_guard g(mu);
    frames.insert(frames.end(), mine.begin(), mine.end());
  });
  on_threads(kThreads, [&](int) {
    Reply r = call("file_send_finish", R"({"args":{"id":)" + json::quote(transfer) + "}}");
    finished += r.ok && r.json == "true";
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(finished.load(), 1) << "a transfer is finished once";

  std::map<std::string, std::vector<std::uint64_t>> by_channel;
  std::set<std::uint32_t> seen;
  std::size_t metas = 0;
  for (const auto& f : frames) {
    Opened o = open(key, f);
    // Meta records and chunks share one counter. With 11 metas and 48 chunks it must run from 0 to
    // 58.
    by_channel["FILE"].push_back(o.seq & ~kRole);
    ASSERT_FALSE(o.plaintext.empty());
    if (o.plaintext[0] == file_xfer::kMeta) {
      ++metas;
      continue;
    }
    ASSERT_GE(o.plaintext.size(), file_xfer::kChunkHeaderSize);
    // The chunk index is stored big-endian in bytes 9 to 12 of the plaintext, so 0,0,0,47 is chunk
    // 47. The size check above keeps these reads in bounds.
    const std::uint32_t idx = (std::uint32_t{o.plaintext[9]} << 24) | (std::uint32_t{o.plaintext[10]} << 16) |
                              (std::uint32_t{o.plaintext[11]} << 8) | o.plaintext[12];
    EXPECT_TRUE(seen.insert(idx).second);
    const std::size_t at = std::size_t{idx} * file_xfer::kChunkSize;
    // substr stops at the end of the content, so the same comparison also fits the short last
    // chunk.
    EXPECT_EQ(std::string(o.plaintext.begin() + file_xfer::kChunkHeaderSize, o.plaintext.end()),
              content.substr(at, file_xfer::kChunkSize))
        << "chunk " << idx;
  }
  EXPECT_EQ(seen.size(), kChunks);
  // One meta from the first begin and one for each index divisible by 5: 0, 5 .. 45 are ten, and
  // (48 + 4) / 5 rounds up to that ten.
  EXPECT_EQ(metas, 1 + (kChunks + 4) / 5);
  expect_contiguous(by_channel);
}

// Delivers chunks out of order and in duplicate from all threads, then checks the assembled file
// byte by byte.
TEST_F(Stress, ReceivingOneTransferFromManyThreads) {
  constexpr std::uint32_t kChunks = 96;
  const std::string temp = (dir / "tmp").string();
  const std::string inbox = (dir / "inbox").string();
  ASSERT_EQ(call("file_receive_begin", R"({"args":["77","in.bin",)" + std::to_string(kChunks) + "," +
                                           json::quote(temp) + "," + json::quote(inbox) + "]}")
                .json,
            "true");
  auto chunk_json = [](std::uint32_t idx) {
    std::string data = "[";
    // Byte k of chunk idx is (idx * 7 + k) % 256, so chunk 0 starts with 0 and chunk 1 with 7.
    // Neighbouring chunks differ, and the check at the end recomputes the same formula.
    for (int k = 0; k < 300; ++k) data += (k ? "," : "") + std::to_string((idx * 7 + static_cast<std::uint32_t>(k)) % 256);
    return data + "]";
  };
  std::vector<std::uint32_t> counts;
  std::atomic<int> failures{0};
  on_threads(kThreads, [&](int t) {
    std::vector<std::uint32_t> mine;
    // Each thread sends its share from the end backwards, and some of the others' twice.
    for (int idx = static_cast<int>(kChunks) - 1 - t; idx >= 0; idx -= kThreads) {
      // Flipping the lowest bit gives the other chunk of the pair, 95 with 94, and stays below 96
      // because the count is even. Over all threads each chunk is sent twice, with the same bytes.
      for (std::uint32_t i : {static_cast<std::uint32_t>(idx), static_cast<std::uint32_t>(idx) ^ 1u}) {
        Reply r = call("file_receive_chunk",
                       R"({"args":{"id":"77","idx":)" + std::to_string(i) + R"(,"data":)" + chunk_json(i) + "}}");
        if (!r.ok) ++failures;
        else mine.push_back(static_cast<std::uint32_t>(std::stoul(r.json)));
      }
      // Reads the transfer's state while others write to it. The answer depends on timing and is
      // not checked.
      call("file_receive_missing", R"({"args":{"id":"77"}})");
    }
    std::lock_guard g(mu);
    counts.insert(counts.end(), mine.begin(), mine.end());
  });
  EXPECT_EQ(failures.load(), 0);
  // 192 chunks were sent, so a count above 96 would mean that duplicates were counted.
  for (auto c : counts) EXPECT_LE(c, kChunks);
  Reply done = call("file_receive_done", R"({"args":{"id":"77"}})");
  ASSERT_TRUE(done.ok) << done.json;
  std::ifstream in(dir / "inbox" / "in.bin", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), kChunks * 300U);
  for (std::uint32_t idx = 0; idx < kChunks; ++idx) {
    for (std::uint32_t k = 0; k < 300; ++k) {
      // char may be signed, and without the cast bytes from 128 up would compare as negative
      // numbers.
      ASSERT_EQ(static_cast<unsigned char>(got[idx * 300 + k]), (idx * 7 + k) % 256) << idx << " " << k;
    }
  }
  EXPECT_EQ(call("file_receive_cancel", R"({"args":{"id":"77"}})").json, "false") << "done removed the transfer";
}

// Connects, commands and disconnects race on one session id. All three seal frames on the SSH
// counter, which must run on across reconnects: a restart at 0 would show up as a repeated value.
TEST_F(Stress, TerminalSessionsOnOneIdFromManyThreads) {
  crypto::SecretKey key;
  const std::string id = keyed("room", &key);
  const std::string connect = args(id, {{"host", "\"h\""}, {"port", "22"}, {"username", "\"u\""},
                                        {"authType", "\"password\""}, {"password", "\"pw\""}});
  std::vector<std::string> frames;
  on_threads(kThreads, [&](int t) {
    std::vector<std::string> mine;
    for (int n = 0; n < 30; ++n) {
      Reply r;
      switch ((t + n) % 3) {
        case 0: {
          r = call("terminal_ssh_connect", connect);
          auto doc = json::parse(r.json);
          // Connect answers with an object that holds its frame, while the other two answer with
          // the frame itself. The continue therefore moves on to the next round, past the shared
          // handling below.
          if (r.ok && doc) mine.emplace_back(doc->root().find("connectWireB64")->str);
          continue;
        }
        case 1: r = call("terminal_ssh_command", args(id, {{"cmd", "\"ls\""}})); break;
        default: r = call("terminal_ssh_disconnect", args(id)); break;
      }
      // A command may find the session disconnected; that is its only failure.
      if (!r.ok) EXPECT_EQ(r.json, "\"crypto: SSH session not connected\"") << r.json;
      else mine.push_back(frame_text(r));
    }
    std::lock_guard g(mu);
    frames.insert(frames.end(), mine.begin(), mine.end());
  });
  std::map<std::string, std::vector<std::uint64_t>> by_channel;
  // No 0 is added by hand as in the sealing test, since the connect frames are collected here too.
  for (const auto& f : frames) by_channel["ssh"].push_back(open(key, f).seq & ~kRole);
  expect_contiguous(by_channel);
  // The last word: after a disconnect no command is sealed until the next connect.
  ASSERT_TRUE(call("terminal_ssh_disconnect", args(id)).ok);
  EXPECT_EQ(error("terminal_ssh_command", args(id, {{"cmd", "\"ls\""}})), "crypto: SSH session not connected");
  EXPECT_EQ(stores.terminal->size(), 0U);
}

}  // namespace
}  // namespace tv
