// The diagnostics of a whole exchange: the exact lines, and no key or plaintext in any of them.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "src/base/hex.h"
#include "src/base/log.h"
#include "src/e2e.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

// The mutex guards `lines`. all() takes it itself, and std::mutex is not recursive, so a caller
// that already holds it must not call all(); the tests fetch the joined text before they lock.
struct Captured {
  std::mutex mu;
  std::vector<std::pair<log::Stream, std::string>> lines;
  std::string all() {
    std::lock_guard g(mu);
    std::string s;
    for (auto& [stream, l] : lines) s += l + "\n";
    return s;
  }
};

class E2eLog : public test::E2eFixture {
 protected:
  Captured captured;
  void SetUp() override {
    // The sink points into this fixture, so TearDown has to remove it before the fixture is
    // destroyed. The line arrives as a view and is copied for keeping.
    log::set_sink([this](log::Stream s, std::string_view line) {
      std::lock_guard g(captured.mu);
      captured.lines.emplace_back(s, std::string(line));
    });
  }
  void TearDown() override { log::reset_sink(); }
};

// Needs 64 hex digits; std::stoi throws if a pair does not start with one.
crypto::Bytes32 from_hex(const std::string& h) {
  crypto::Bytes32 b{};
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return b;
}

TEST_F(E2eLog, AWholeExchangeLogsNoSecrets) {
  // The peer's private key is known here, so the test can compute the shared secret too.
  crypto::Bytes32 peer_private{};
  for (std::size_t i = 0; i < 32; ++i) peer_private[i] = static_cast<std::uint8_t>(0x40 + i);
  auto peer = kex::LocalKeyPair::from_private(peer_private);
  ASSERT_TRUE(peer);
  const std::string peer_hex = hex::encode(peer->public_key());

  auto g = generate("room-42");
  // Asking again for the same room gives back the same session, which is what produces the "reuse"
  // line expected below.
  EXPECT_EQ(generate("room-42").id, g.id);
  crypto::Bytes32 shared{};
  // The raw shared secret is computed with the bare function, because the key pair only hands out
  // the derived session key.
  ASSERT_TRUE(kex::x25519(peer_private, from_hex(g.pub_hex), shared));
  ASSERT_EQ(ok_json("e2e_kex_derive", args(g.id, {{"peerPubkeyHex", json::quote(peer_hex)}})), "null");
  // A repeated derive succeeds without doing the work again; it only adds the "already done" line.
  ASSERT_EQ(ok_json("e2e_kex_derive", args(g.id, {{"peerPubkeyHex", json::quote(peer_hex)}})), "null");
  std::string key_hex;
  // The key is read from the store after the derive, when it is set, so that the log can be
  // searched for it.
  ASSERT_TRUE(stores.sessions->TEST_with_session(g.id, [&](PeerSession& s) { key_hex = hex::encode(s.key->bytes()); }));

  // The sample texts contain "secret" or "p4ss", so searching for those fragments also finds a
  // text that was logged only in part.
  const std::string chat = "secret-chat-words";
  const std::string clip = "secret-clipboard-text";
  const std::string typed = R"({"Text":{"s":"p4ssw0rd-typed"}})";
  const std::string ssh = "echo secret-ssh-command";
  ok_json("e2e_set_role", args(g.id, {{"role", "\"controller\""}}));
  ok_json("e2e_encrypt_chat", args(g.id, {{"text", json::quote(chat)}, {"tsMs", "9"}}));
  ok_json("e2e_encrypt_clip", args(g.id, {{"text", json::quote(clip)}}));
  // The three inputs show how the logged kind is chosen: the single key Text is named, two keys
  // give "mixed", and an unrecognised key gives "other" without being printed. They count 0, 1, 2
  // although chat and clipboard frames were sealed before them.
  ok_json("e2e_encrypt_input", args(g.id, {{"eventJson", json::quote(typed)}}));
  ok_json("e2e_encrypt_input", args(g.id, {{"eventJson", json::quote(R"({"a":1,"b":2})")}}));
  ok_json("e2e_encrypt_input", args(g.id, {{"eventJson", json::quote(R"({"p4ss word\n":1})")}}));
  auto sealed = encrypt_ssh_record(*stores.sessions, g.id, wire::kSshData,
                                   std::span(reinterpret_cast<const std::uint8_t*>(ssh.data()), ssh.size()));
  ASSERT_TRUE(sealed);
  std::vector<std::uint8_t> record{'s', 'e', 'c', 'r', 'e', 't'};
  ASSERT_TRUE(encrypt_file_record(*stores.sessions, g.id, record));
  // The peer's answer, sealed with the controlled role.
  crypto::Bytes32 key_bytes = from_hex(key_hex);
  auto answer = wire::encrypt_tagged(key_bytes, 0, wire::kSshData, 1,
                                     std::span(reinterpret_cast<const std::uint8_t*>(ssh.data()), ssh.size()));
  ok_json("e2e_decrypt_wire", args(g.id, {{"wireB64", json::quote(base64::encode(*answer))}}));
  // "AAEC" is the bytes 00 01 02, valid base64 but far below the 24 bytes a frame needs. The "%%%"
  // after it fails earlier, at the decoding, so its log line has only the text's length.
  error("e2e_decrypt_wire", args(g.id, {{"wireB64", "\"AAEC\""}}));
  error("e2e_decrypt_wire", args(g.id, {{"wireB64", "\"%%%\""}}));
  // This session never gets a peer key, so decrypting must fail as pending.
  auto waiting = generate("room-43");
  error("e2e_decrypt_wire", args(waiting.id, {{"wireB64", "\"AAEC\""}}));

  // Taken before the lock further down, since all() locks the same mutex.
  const std::string logs = captured.all();
  auto shared_hex = hex::encode(shared);
  // Each key is searched for as full hex, as its first eight digits and as base64. The short form
  // matters because the log does print eight-digit fingerprints.
  for (const std::string& secret :
       {key_hex, key_hex.substr(0, 8), base64::encode(from_hex(key_hex)), shared_hex, shared_hex.substr(0, 8),
        base64::encode(shared), hex::encode(peer_private), chat, clip, std::string("p4ss"), std::string("secret"),
        base64::encode(chat)}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << "found " << secret << " in\n" << logs;
  }

  const std::string id = g.id;
  // The local and peer fingerprints are simply the first eight digits of the public keys. The one
  // for the session key comes from its SHA-256 digest, so it shows no digits of the key itself.
  const std::string local8 = g.pub_hex.substr(0, 8);
  const std::string peer8 = peer_hex.substr(0, 8);
  const std::string kfp = crypto::key_fingerprint(from_hex(key_hex));
  // The UTF-8 bytes of the ellipsis that follows the twelve digits of a shortened public key.
  const std::string ell = "\xE2\x80\xA6";
  std::vector<std::pair<log::Stream, std::string>> expected = {
      {log::Stream::Out, "[E2E] kex_generate new session=" + id + " room=room-42 local=" + g.pub_hex.substr(0, 12) + ell},
      {log::Stream::Out, "[E2E] kex_generate reuse session=" + id + " room=room-42 local=" + g.pub_hex.substr(0, 12) + ell},
      {log::Stream::Out, "[E2E] kex_derive_inherent session=" + id + " room=room-42 local_fp4=" + local8 + " peer_fp4=" + peer8},
      {log::Stream::Out, "[E2E] kex_derive_inherent done session=" + id + " room=room-42 key_fp4=" + kfp +
                             " local_fp4=" + local8 + " peer_fp4=" + peer8},
      {log::Stream::Out, "[E2E] kex_derive already done session=" + id + " room=room-42"},
      {log::Stream::Out, "[E2E] set_role session=" + id + " role=controller is_controller=true"},
      {log::Stream::Out, "[INPT] encrypt session=" + id + " seq=0 kind=Text len=" + std::to_string(typed.size())},
      {log::Stream::Out, "[INPT] encrypt session=" + id + " seq=1 kind=mixed len=13"},
      {log::Stream::Out, "[INPT] encrypt session=" + id + " seq=2 kind=other len=17"},
      {log::Stream::Out, "[E2E] encrypt_file_record session=" + id + " record_len=6"},
      {log::Stream::Out, "[E2E] encrypt_file_record done seq=0"},
      {log::Stream::Err, "[E2E] decrypt FAIL session=" + id + " wire_len=3 head8=000102 room=room-42 err=wire too short"},
      {log::Stream::Err, "[E2E] decrypt BadBase64 session=" + id + " b64_len=3"},
  };
  std::lock_guard lock(captured.mu);
  // Each line must appear exactly, with its stream, but its place and any additional lines are not
  // checked here; the order of the key exchange is tested at the end.
  for (const auto& want : expected) {
    bool found = false;
    for (const auto& got : captured.lines) found = found || got == want;
    EXPECT_TRUE(found) << "missing line: " << want.second << "\nin\n" << logs;
  }
  bool pending = false;
  // The line carries wire_len=3, so the base64 is decoded before the missing key is noticed.
  for (const auto& [stream, line] : captured.lines) {
    pending = pending || (stream == log::Stream::Err &&
                          line == "[E2E] decrypt KexPending session=" + waiting.id + " wire_len=3");
  }
  EXPECT_TRUE(pending) << logs;
  // The line order of the key exchange.
  std::regex order("kex_derive_inherent session[^\\n]*\\n[^\\n]*kex_derive_inherent done[^\\n]*\\n[^\\n]*already done");
  EXPECT_TRUE(std::regex_search(logs, order)) << logs;
}

TEST_F(E2eLog, TextsFromOutsideStayInTheirField) {
  // A room id and a session id that try to start lines of their own.
  const std::string room = "r\n[E2E] kex_derive_inherent done session=x";
  // The room is quoted in the payload, so the command receives a real line break and not its
  // escape.
  auto g = generate(room);
  ok_json("e2e_set_role", args(g.id, {{"role", "\"controlled\""}}));
  // No session has this id, yet the log line expected below is the one for bad base64: the
  // decoding comes before the lookup.
  error("e2e_decrypt_wire", args("s\r\n[E2E] forged", {{"wireB64", "\"%\""}}));
  const std::string logs = captured.all();
  std::lock_guard lock(captured.mu);
  ASSERT_FALSE(captured.lines.empty());
  for (const auto& [stream, line] : captured.lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // The forged text may stand inside a line but not begin one. No key is derived in this test,
    // so a line starting with kex_derive could only come from the room name.
    EXPECT_FALSE(line.starts_with("[E2E] kex_derive") || line.starts_with("[E2E] forged")) << line;
  }
  // The line break is written out as the four characters \x0a, while the rest of the name stays
  // readable.
  EXPECT_NE(logs.find("room=r\\x0a[E2E] kex_derive_inherent done session=x local="), std::string::npos) << logs;
  EXPECT_NE(logs.find("[E2E] decrypt BadBase64 session=s\\x0d\\x0a[E2E] forged b64_len=1"), std::string::npos) << logs;
}

TEST_F(E2eLog, RepeatedDecryptFailuresAreLimitedAndCounted) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The store reads the time through this lambda, which refers to `now`, so changing the variable
  // moves the store's clock without waiting.
  stores.sessions->TEST_set_log_clock([&] { return now; });
  const std::string id = keyed("flood");
  // 40 bytes are just enough for the nonce, associated data and authentication tag, so the input
  // passes the length check and fails at the decryption.
  const std::string bad = args(id, {{"wireB64", json::quote(test::b64_of_size(40))}});
  const std::size_t burst = SessionStore::kDecryptLinesPerWindow;
  auto failures = [&] {
    std::lock_guard g(captured.mu);
    std::vector<std::string> out;
    for (const auto& [stream, line] : captured.lines) {
      if (stream == log::Stream::Err) out.push_back(line);
    }
    return out;
  };
  for (std::size_t n = 0; n < 2000; ++n) {
    // Only the log is limited; the caller gets the full error each of the 2000 times.
    EXPECT_EQ(error("e2e_decrypt_wire", bad), "crypto: decrypt: decrypt failed (auth tag mismatch or tampered)");
  }
  // Bad base64 and a waiting session count against the same limit.
  error("e2e_decrypt_wire", args(id, {{"wireB64", "\"%\""}}));
  EXPECT_EQ(failures().size(), burst);

  // Moving on by exactly one window is enough to start a new one.
  now += SessionStore::kDecryptLogWindow;
  error("e2e_decrypt_wire", bad);
  auto lines = failures();
  // The burst from the first window, the count of what was left out, and the line for the new
  // failure. The size is asserted because the next lines index by it.
  ASSERT_EQ(lines.size(), burst + 2);
  // 2000 failed decryptions and one bad base64 make 2001 failures, of which `burst` were written.
  EXPECT_EQ(lines[burst], "[E2E] decrypt suppressed count=" + std::to_string(2001 - burst));
  EXPECT_TRUE(lines[burst + 1].starts_with("[E2E] decrypt FAIL session=" + id + " wire_len=40 ")) << lines[burst + 1];
}

TEST_F(E2eLog, TheCountOfAFloodThatEndedIsWrittenWithoutAnotherFailure) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  stores.sessions->TEST_set_log_clock([&] { return now; });
  crypto::SecretKey peer_key;
  const std::string id = keyed("flood-ends", &peer_key);
  ok_json("e2e_set_role", args(id, {{"role", "\"controller\""}}));
  const std::string bad = args(id, {{"wireB64", json::quote(test::b64_of_size(40))}});
  const std::size_t burst = SessionStore::kDecryptLinesPerWindow;
  // Thirty failures more than the limit, so exactly 30 lines are held back.
  for (std::size_t n = 0; n < burst + 30; ++n) error("e2e_decrypt_wire", bad);
  const std::string text = "after the flood";
  auto good = [&](std::uint64_t seq) {
    auto sealed = wire::encrypt_tagged(peer_key.bytes(), 0, wire::kSshData, seq,
                                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(sealed);
    ok_json("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(base64::encode(*sealed))}}));
  };
  const std::string count = "[E2E] decrypt suppressed count=30";
  // A successful decrypt inside the window does not write the count yet, because more failures
  // could still add to it.
  good(1);
  EXPECT_EQ(captured.all().find(count), std::string::npos) << "its window is still open";
  now += SessionStore::kDecryptLogWindow;
  // Once the window is over, a success is enough to bring the count out, so it does not depend on
  // another failure arriving.
  good(2);
  // The line end is part of the search, so a count such as 300 would not pass for 30.
  EXPECT_NE(captured.all().find(count + "\n"), std::string::npos) << captured.all();
}

}  // namespace
}  // namespace tv
