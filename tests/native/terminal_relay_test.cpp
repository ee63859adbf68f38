// The terminal commands end to end: frames sealed under a real session key and opened
// by the peer, counters shared by the three tags, failures and what they leave behind.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/base/clock.h"
#include "src/base/log.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

// Drives the three terminal commands through the fixture and opens their frames as the peer would,
// with the peer's copy of the session key. SetUp prepares a keyed session; connect, command and
// disconnect return raw answers, which frame_text and open turn into a Frame with counter, tag,
// time and plaintext. Two pieces of state matter together: the session with its SSH counter, and
// the terminal store that tells whether a session is connected. Many checks follow which of the
// two a refused or failed call changes. The bit below is expected in the counters of these frames,
// so they count up from 2^63.
constexpr std::uint64_t kControllerBit = 1ULL << 63;

const std::string kPasswordFields =
    R"("host":"10.1.2.3","port":2222,"username":"admin","authType":"password","password":"pw")";

// One opened frame. seq is read from the raw bytes, while tag, header and plaintext come from the
// opened result; header is compared with the clock in milliseconds. If opening fails, the fields
// keep their zeros and empty strings.
struct Frame {
  std::uint64_t seq = 0;
  std::string tag;
  std::uint64_t header = 0;
  std::string plaintext;
};

class TerminalRelayTest : public test::E2eFixture {
 protected:
  crypto::SecretKey peer_key{};
  std::string id;

  // The key exchange is already finished for this session; the test of an unfinished one generates
  // room-2 itself.
  void SetUp() override { id = keyed("room-1", &peer_key); }

  // Opens a frame with the peer's copy of the key.
  Frame open(std::string_view b64) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(base64::decode(b64, bytes, nullptr));
    Frame f;
    auto opened = wire::parse_tagged(peer_key.bytes(), bytes);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text);
    // ASSERT macros need a function that returns void, so a failure is only recorded above, and
    // the empty Frame then goes back to the caller.
    if (!opened) return f;
    f.seq = test::be64(bytes);
    f.tag = std::string(wire::tag_text(opened->tag));
    f.header = opened->header;
    f.plaintext.assign(opened->plaintext.begin(), opened->plaintext.end());
    return f;
  }
  // The base64 frame of a string answer.
  std::string frame_text(const std::string& answer) {
    auto doc = json::parse(answer);
    // The text is copied out because doc is gone once the function returns.
    return doc && doc->root().kind == json::Kind::String ? std::string(doc->root().str) : "";
  }

  // fields is spliced in as raw JSON, so a test can send nulls, numbers out of range and extra
  // keys, or leave keys out. Only the session id is quoted here.
  static std::string connect_args(const std::string& session, const std::string& fields) {
    return R"({"args":{"sessionId":)" + json::quote(session) + "," + fields + "}}";
  }
  std::string connect(const std::string& session, const std::string& fields) {
    return ok_json("terminal_ssh_connect", connect_args(session, fields));
  }
  // The connect frame of a successful connect.
  Frame connect_frame(const std::string& fields) {
    auto doc = json::parse(connect(id, fields));
    // A refused connect has no frame and gives an empty Frame, so the caller's comparison of the
    // plaintext fails instead of the process crashing.
    if (!doc || !doc->root().find("connectWireB64")) return {};
    return open(doc->root().find("connectWireB64")->str);
  }
  std::string command(const std::string& session, const std::string& cmd) {
    // args() takes values that are already JSON, so the command text has to be quoted first.
    return ok_json("terminal_ssh_command", args(session, {{"cmd", json::quote(cmd)}}));
  }
  std::string command_error(const std::string& session, const std::string& cmd) {
    return error("terminal_ssh_command", args(session, {{"cmd", json::quote(cmd)}}));
  }
  std::string disconnect(const std::string& session) { return ok_json("terminal_ssh_disconnect", args(session)); }
};

TEST_F(TerminalRelayTest, ConnectCommandDisconnectOpenWithTheSessionKey) {
  // The clock is read before the first frame and after the last, which bounds the time in all
  // three headers without fixing it.
  std::uint64_t before = now_ms();
  std::string answer = connect(id, kPasswordFields + R"(,"privateKey":null,"hostFingerprint":"  SHA256:AbC= ")");
  auto doc = json::parse(answer);
  ASSERT_TRUE(doc);
  // The keys are checked by index because their order in the answer is part of what is tested.
  ASSERT_EQ(doc->root().keys.size(), 2U);
  EXPECT_EQ(doc->root().keys[0], "sshSessionId");
  EXPECT_EQ(doc->root().find("sshSessionId")->str, id);
  EXPECT_EQ(doc->root().keys[1], "connectWireB64");
  Frame c = open(doc->root().find("connectWireB64")->str);
  Frame d = open(frame_text(command(id, "  ls -la \"/tmp\"\n")));
  Frame e = open(frame_text(disconnect(id)));
  std::uint64_t after = now_ms();

  EXPECT_EQ(c.tag, "SSHC");
  // The null privateKey is left out, the fingerprint loses its outer blanks, and authType and
  // hostFingerprint turn into auth_type and host_fingerprint.
  EXPECT_EQ(c.plaintext,
            R"({"host":"10.1.2.3","port":2222,"username":"admin","auth_type":"password","password":"pw",)"
            R"("host_fingerprint":"SHA256:AbC="})");
  EXPECT_EQ(d.tag, "SSHD");
  // Unlike the fingerprint, the command is not trimmed: the two leading spaces and the final
  // newline reach the peer.
  EXPECT_EQ(d.plaintext, R"({"cmd":"  ls -la \"/tmp\"\n"})");
  EXPECT_EQ(e.tag, "SSHE");
  EXPECT_EQ(e.plaintext, "{}");

  // One counter for the three tags, with the controller's role bit.
  EXPECT_EQ(c.seq, kControllerBit | 0);
  EXPECT_EQ(d.seq, kControllerBit | 1);
  EXPECT_EQ(e.seq, kControllerBit | 2);
  for (const Frame* f : {&c, &d, &e}) {
    EXPECT_GE(f->header, before);
    EXPECT_LE(f->header, after);
  }
  // The frames are for the peer; the other tags' counters are untouched.
  Frame chat = open(frame_text(ok_json("e2e_encrypt_chat", args(id, {{"text", "\"x\""}, {"tsMs", "1"}}))));
  EXPECT_EQ(chat.seq, kControllerBit | 0);
}

TEST_F(TerminalRelayTest, OptionalKeysAreLeftOutOfThePayload) {
  // Each pair holds the fields sent and the plaintext the peer must see. A null credential and a
  // blank fingerprint count as absent, but an empty password is kept. `Password` passes without a
  // credential because only the exact lower-case spelling asks for one, and an unknown key such as
  // extra is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {R"("host":"h","port":22,"username":"u","authType":"key","privateKey":"K")",
       R"({"host":"h","port":22,"username":"u","auth_type":"key","private_key":"K"})"},
      {R"("host":"h","port":22,"username":"u","authType":"key","privateKey":"K","password":null,"hostFingerprint":" \t ")",
       R"({"host":"h","port":22,"username":"u","auth_type":"key","private_key":"K"})"},
      {R"("host":"h","port":0,"username":"u","authType":"password","password":"")",
       R"({"host":"h","port":0,"username":"u","auth_type":"password","password":""})"},
      {R"("host":" ","port":65535,"username":"u","authType":"Password")",
       R"({"host":" ","port":65535,"username":"u","auth_type":"Password"})"},
      {R"("host":"h","port":1,"username":"u","authType":"agent","password":"p","privateKey":"k","extra":1)",
       R"({"host":"h","port":1,"username":"u","auth_type":"agent","password":"p","private_key":"k"})"},
  };
  for (const auto& [fields, payload] : cases) {
    // Each case connects the same session again, which is allowed, so no disconnect is needed in
    // between.
    EXPECT_EQ(connect_frame(fields).plaintext, payload) << fields;
  }
  // The array form, fields in order.
  auto doc = json::parse(ok_json("terminal_ssh_connect", R"({"args":[)" + json::quote(id) +
                                                             R"(,"h",7,"u","key",null,"K",null]})"));
  // The order is session, host, port, user, type, password, private key, fingerprint: the null
  // before "K" is the password and the one after it the fingerprint.
  ASSERT_TRUE(doc);
  EXPECT_EQ(open(doc->root().find("connectWireB64")->str).plaintext,
            R"({"host":"h","port":7,"username":"u","auth_type":"key","private_key":"K"})");
}

TEST_F(TerminalRelayTest, ConnectChecksRefuseInOrderAndKeepNothing) {
  // A case may break several rules at once, and the text shows which check comes first: the first
  // one lacks host, username and password, and only the host is reported. 65536 is one more than a
  // u16 holds.
  const std::pair<std::string, std::string> cases[] = {
      {R"("host":"","port":22,"username":"","authType":"password")", "crypto: host is required"},
      {R"("host":"h","port":22,"username":"","authType":"password")", "crypto: username is required"},
      {R"("host":"h","port":22,"username":"u","authType":"password","privateKey":"k")",
       "crypto: password is required for password auth"},
      {R"("host":"h","port":22,"username":"u","authType":"key","password":"p","privateKey":null)",
       "crypto: private_key is required for key auth"},
      {R"("host":"h","port":65536,"username":"u","authType":"none")",
       "invalid args `args` for command `terminal_ssh_connect`: invalid value: integer `65536`, expected u16"},
      {R"("host":"h","port":-1,"username":"u","authType":"none")",
       "invalid args `args` for command `terminal_ssh_connect`: invalid value: integer `-1`, expected u16"},
      {R"("host":"h","port":22,"username":"u")",
       "invalid args `args` for command `terminal_ssh_connect`: missing field `authType`"},
  };
  for (const auto& [fields, text] : cases) {
    EXPECT_EQ(error("terminal_ssh_connect", connect_args(id, fields)), text) << fields;
  }
  EXPECT_EQ(command_error(id, "ls"), "crypto: SSH session not connected");
  // No counter value was spent.
  EXPECT_EQ(open(frame_text(disconnect(id))).seq, kControllerBit | 0);
}

TEST_F(TerminalRelayTest, CommandsNeedAConnectedTerminal) {
  EXPECT_EQ(command_error(id, "ls"), "crypto: SSH session not connected");

  // A disconnect without a connect still answers an end frame.
  Frame end = open(frame_text(disconnect(id)));
  EXPECT_EQ(end.tag, "SSHE");
  EXPECT_EQ(end.plaintext, "{}");

  connect(id, kPasswordFields);
  // An empty command is a valid one and is sent like any other.
  EXPECT_EQ(open(frame_text(command(id, ""))).plaintext, R"({"cmd":""})");
  disconnect(id);
  EXPECT_EQ(command_error(id, "ls"), "crypto: SSH session not connected");
  // Disconnecting removes the entry instead of marking it as closed, so the store does not grow
  // with finished sessions.
  EXPECT_EQ(stores.terminal->size(), 0U);
}

TEST_F(TerminalRelayTest, TwoConnectsGiveTwoFramesAndOneEntry) {
  std::string first = connect(id, kPasswordFields);
  std::string second = connect(id, kPasswordFields);
  // The fields are the same, but each connect seals a new frame with its own counter value.
  EXPECT_NE(first, second);
  EXPECT_EQ(stores.terminal->size(), 1U);
  // The two connects took 0 and 1, so this command gets 2; a second connect does not restart the
  // counter.
  EXPECT_EQ(open(frame_text(command(id, "pwd"))).seq, kControllerBit | 2);
}

TEST_F(TerminalRelayTest, SessionFailuresPassThrough) {
  EXPECT_EQ(error("terminal_ssh_connect", connect_args("nope", kPasswordFields)), "session not found: nope");
  EXPECT_EQ(error("terminal_ssh_disconnect", args("nope")), "session not found: nope");

  // Before the key exchange has finished nothing is stored.
  std::string waiting = generate("room-2").id;
  EXPECT_EQ(error("terminal_ssh_connect", connect_args(waiting, kPasswordFields)),
            "kex not yet derived (call e2e_kex_derive first)");
  // The terminal store is asked before the session, so the error names the missing connection and
  // not the missing key.
  EXPECT_EQ(command_error(waiting, "ls"), "crypto: SSH session not connected");
  EXPECT_EQ(error("terminal_ssh_disconnect", args(waiting)), "kex not yet derived (call e2e_kex_derive first)");

  // A replaced session keeps its terminal entry, and sealing for it then fails.
  connect(id, kPasswordFields);
  generate("room-1");
  // The entry lets the command past the connection check, and the lookup of the session then
  // fails.
  EXPECT_EQ(command_error(id, "ls"), "session not found: " + id);
  EXPECT_EQ(stores.terminal->size(), 1U);
}

TEST_F(TerminalRelayTest, CounterAtItsMaximumIsRefused) {
  // The connect has to come before the counter is raised: it draws from the same counter, and
  // without an entry the command below would stop at the connection check and not reach the limit.
  connect(id, kPasswordFields);
  ASSERT_TRUE(stores.sessions->TEST_with_session(id, [](PeerSession& s) {
    s.seq[static_cast<std::size_t>(Channel::Ssh)] = std::numeric_limits<std::uint64_t>::max();
  }));
  EXPECT_EQ(command_error(id, "ls"), "crypto: ssh_seq overflow (reset session)");
  // The end frame is sealed before the entry is removed. That order is what keeps the terminal
  // connected when sealing fails.
  EXPECT_EQ(error("terminal_ssh_disconnect", args(id)), "crypto: ssh_seq overflow (reset session)");
  // A failed disconnect leaves the terminal connected.
  EXPECT_EQ(command_error(id, "ls"), "crypto: ssh_seq overflow (reset session)");
  EXPECT_EQ(stores.terminal->size(), 1U);
}

TEST_F(TerminalRelayTest, PoisonedTerminalStore) {
  stores.terminal->TEST_poison();
  // The frame is sealed before the entry is stored, so this failure comes after counter value 0 is
  // spent.
  EXPECT_EQ(error("terminal_ssh_connect", connect_args(id, kPasswordFields)), "internal lock poisoned");
  // A poisoned store reads as not connected, so a command gets the usual refusal and not the lock
  // error that connect reports.
  EXPECT_EQ(command_error(id, "ls"), "crypto: SSH session not connected");
  // The refused connect had spent its counter value; the disconnect succeeds.
  EXPECT_EQ(open(frame_text(disconnect(id))).seq, kControllerBit | 1);
}

TEST_F(TerminalRelayTest, LogLinesHoldNoCredentialsOrCommandText) {
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it has to be reset before the test returns.
  log::set_sink([&lines](log::Stream, std::string_view line) { lines.emplace_back(line); });
  connect(id, R"("host":"secret-host","port":22,"username":"secret-user","authType":"key",)"
              R"("privateKey":"secret-key","password":"secret-pw")");
  command(id, "echo secret-cmd");
  disconnect(id);
  // This connect fails its username check, so it logs the opening line but no `done` line. That is
  // why the expected list ends as it does.
  error("terminal_ssh_connect", connect_args(id, R"("host":"secret-host","port":22,"username":"","authType":"x")"));
  log::reset_sink();

  // cmd_len=15 is the length of `echo secret-cmd`: 4 + 1 + 10. The log tells how long a command is
  // but not what it says.
  const std::vector<std::string> expected = {
      "[Terminal] ssh_connect session=" + id,
      "[Terminal] ssh_connect done session=" + id,
      "[Terminal] ssh_command session=" + id + " cmd_len=15",
      "[Terminal] ssh_command done",
      "[Terminal] ssh_disconnect session=" + id,
      "[Terminal] ssh_disconnect done",
      "[Terminal] ssh_connect session=" + id,
  };
  // Comparing the whole list also catches an added line, which a search for the secret words might
  // miss.
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tv
