// Terminal relay: connect checks, the payloads for the peer, and the terminal store.
#include <gtest/gtest.h>

#include <string>

#include "src/terminal.h"

namespace tv {
namespace {

// Tests the terminal code on its own, with no session or encryption. ssh_connect_config turns
// connect arguments into a checked config or the text of the first failed check, wire::serialize
// turns the config into the JSON for the peer, and TerminalStore remembers which sessions are
// connected. The config tests start from the builder below, which sets port 22 and leaves
// password, privateKey and hostFingerprint unset, and then add what a case needs.
SshConnectArgs connect_args(std::string host, std::string user, std::string auth) {
  SshConnectArgs a;
  a.sessionId = "s";
  a.host = std::move(host);
  a.port = 22;
  a.username = std::move(user);
  a.authType = std::move(auth);
  return a;
}

TEST(TerminalConfig, ChecksRunInOrder) {
  struct Case {
    SshConnectArgs args;
    const char* error;  // nullptr: accepted
  };
  // The arguments are taken by value and the changed copy is returned, so each row of the table
  // can be written as one expression.
  auto with_password = [](SshConnectArgs a, std::string p) {
    a.password = std::move(p);
    return a;
  };
  auto with_key = [](SshConnectArgs a, std::string k) {
    a.privateKey = std::move(k);
    return a;
  };
  // What counts is that a credential is present, not what it holds: an empty password or key is
  // accepted, while the wrong kind of credential is not. The type is compared exactly, so
  // `Password`, `KEY`, `agent` and an empty type need none, and a host of one space is not an
  // empty host.
  const Case cases[] = {
      {connect_args("", "", "password"), "host is required"},
      {connect_args("h", "", "password"), "username is required"},
      {connect_args("h", "u", "password"), "password is required for password auth"},
      {with_key(connect_args("h", "u", "password"), "k"), "password is required for password auth"},
      {connect_args("h", "u", "key"), "private_key is required for key auth"},
      {with_password(connect_args("h", "u", "key"), "p"), "private_key is required for key auth"},
      {with_password(connect_args("h", "u", "password"), ""), nullptr},
      {with_key(connect_args("h", "u", "key"), ""), nullptr},
      {connect_args(" ", "u", "agent"), nullptr},
      {connect_args("h", "u", "Password"), nullptr},
      {connect_args("h", "u", "KEY"), nullptr},
      {connect_args("h", "u", ""), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.host + "|" + c.args.username + "|" + c.args.authType);
    auto r = ssh_connect_config(c.args);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(TerminalConfig, PayloadLeavesAbsentKeysOut) {
  auto a = connect_args("host.example", "root", "key");
  a.port = 65535;
  a.privateKey = "-----BEGIN KEY-----\nAB\"\\\x01\n";
  EXPECT_EQ(wire::serialize(*ssh_connect_config(a)),
            R"({"host":"host.example","port":65535,"username":"root","auth_type":"key",)"
            R"("private_key":"-----BEGIN KEY-----\nAB\"\\\u0001\n"})");

  auto p = connect_args("10.0.0.2", "用户", "password");
  p.port = 0;
  p.password = "";
  p.hostFingerprint = "  SHA256:abc  ";
  // Port 0 and the empty password are values and stay in, and the user name goes out as plain
  // UTF-8 without escapes.
  EXPECT_EQ(wire::serialize(*ssh_connect_config(p)),
            R"({"host":"10.0.0.2","port":0,"username":"用户","auth_type":"password","password":"",)"
            R"("host_fingerprint":"SHA256:abc"})");

  // Another type carries whatever credentials came with it.
  auto o = connect_args("h", "u", "other");
  o.password = "p";
  o.privateKey = "k";
  o.hostFingerprint = "fp";
  EXPECT_EQ(wire::serialize(*ssh_connect_config(o)),
            R"({"host":"h","port":22,"username":"u","auth_type":"other","password":"p","private_key":"k",)"
            R"("host_fingerprint":"fp"})");

  // The command is escaped for JSON only; its quotes and tab are the same again once the peer has
  // parsed it.
  EXPECT_EQ(wire::serialize(wire::SshCommand{"ls -la \"x\"\t"}), R"({"cmd":"ls -la \"x\"\t"})");
  EXPECT_EQ(wire::serialize(wire::SshCommand{""}), R"({"cmd":""})");
}

TEST(TerminalConfig, FingerprintIsTrimmedAndBlankCountsAsAbsent) {
  // Trimming covers Unicode blanks as well as ASCII ones, here U+3000, U+00A0, U+2003, U+2029 and
  // U+0085. Blanks inside the text stay, as in `SHA256:x y`. When nothing is left, the field is
  // absent and not an empty string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"SHA256:x", "SHA256:x"},
      {"\t SHA256:x y \r\n", "SHA256:x y"},
      {"\u3000SHA256:x\u00a0", "SHA256:x"},
      {"\u2003é\u2029", "é"},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\u3000\u0085", std::nullopt},
  };
  for (const auto& [given, sent] : cases) {
    auto a = connect_args("h", "u", "none");
    a.hostFingerprint = given;
    EXPECT_EQ(ssh_connect_config(a)->host_fingerprint, sent) << given;
  }
  // Nothing else is trimmed.
  auto a = connect_args(" h ", " u ", "password");
  a.password = " p ";
  auto c = *ssh_connect_config(a);
  EXPECT_EQ(c.host, " h ");
  EXPECT_EQ(c.username, " u ");
  EXPECT_EQ(c.password, " p ");
}

TEST(TerminalStoreTest, EntriesAndPoisoning) {
  TerminalStore store;
  EXPECT_FALSE(store.connected("a"));
  // Removing an id that was never stored does nothing.
  store.remove("a");
  ASSERT_TRUE(store.insert("a", SshSession{.host = "h", .port = 1, .username = "u", .auth_type = "key",
                                           .host_fingerprint = std::nullopt, .connected = true}));
  ASSERT_TRUE(store.insert("a", SshSession{.host = "h2", .port = 2, .username = "u", .auth_type = "password",
                                           .host_fingerprint = "fp", .connected = true}));
  // The second insert under the same id succeeds and leaves one entry, so a session can connect
  // again without a remove.
  EXPECT_EQ(store.size(), 1U);
  EXPECT_TRUE(store.connected("a"));
  EXPECT_FALSE(store.connected("A"));

  // From here on, `a` reads as not connected although it was stored, an insert reports failure,
  // and remove has no result to report and must simply return.
  store.TEST_poison();
  EXPECT_FALSE(store.connected("a"));
  EXPECT_FALSE(store.insert("b", SshSession{}));
  store.remove("a");
}

}  // namespace
}  // namespace tv
