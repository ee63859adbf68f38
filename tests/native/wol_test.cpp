// Wake-on-LAN: MAC parsing, the packet, where it goes. Real packets go only to a
// listener on 127.0.0.1; broadcast destinations are checked through a recording transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "apps/shared/src/wol.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

// Tests the way from the text of a MAC address to the packets that are sent. parse_mac and
// build_magic_packet are tested alone, and send_magic_packet runs against RecordingTransport,
// which notes each send or fails at a chosen step. The wol_send command goes through the
// dispatcher and the real transport, with LoopbackListener receiving the datagrams. The
// environment variable set below has to be in place before the first real send, since it holds
// that transport to loopback addresses.
constexpr wol::Mac kMac = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// For this whole test process and the hosts it starts: the real transport refuses every
// destination outside 127.0.0.0/8.
const bool kLoopbackOnly = [] { return ::setenv(wol::kLoopbackOnlyEnv, "1", 1) == 0; }();

TEST(WolGuard, OnlyLoopbackPassesInTests) {
  // The flag is initialised ahead of the test registrations in this file, which are globals too,
  // so the variable is set before these tests run. The assertion catches a failed setenv.
  ASSERT_TRUE(kLoopbackOnly);
  in_addr a{};
  for (const char* ok : {"127.0.0.1", "127.255.255.254"}) {
    // inet_pton leaves the address in network byte order, and that is the form loopback_address
    // takes.
    inet_pton(AF_INET, ok, &a);
    EXPECT_TRUE(wol::loopback_address(a.s_addr)) << ok;
  }
  for (const char* no : {"255.255.255.255", "192.168.1.255", "10.0.0.1", "0.0.0.0", "128.0.0.1"}) {
    inet_pton(AF_INET, no, &a);
    EXPECT_FALSE(wol::loopback_address(a.s_addr)) << no;
  }
}

TEST(WolMac, NotationsAndCounts) {
  // Characters that are not hex digits are skipped wherever they stand, including the X and Y of a
  // prefix and the two bytes of an accented letter. That last literal is split in two because a \x
  // escape takes in all the hex digits after it, so \xA9 would swallow the BB.
  for (const char* text : {"AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff", "aabb.ccdd.eeff", "AABBCCDDEEFF",
                           "XY:AA:BB:CC:DD:EE:FF", " aA:Bb:cc:DD:ee:FF\n", "AA\xC3\xA9" "BBCCDDEEFF"}) {
    auto mac = wol::parse_mac(text);
    ASSERT_TRUE(mac) << text << ": " << mac.error();
    EXPECT_EQ(*mac, kMac) << text;
  }
  // The digits are counted after the other characters are dropped: g to r are not hex digits, so
  // that text has none. Fourteen digits are refused and not cut to twelve.
  struct Case {
    const char* text;
    const char* error;
  } bad[] = {
      {"AA:BB:CC:DD:EE", "invalid MAC: need 12 hex digits, got 10"},
      {"", "invalid MAC: need 12 hex digits, got 0"},
      {"AA:BB:CC:DD:EE:FF:00", "invalid MAC: need 12 hex digits, got 14"},
      {"ghijkl:mnopqr", "invalid MAC: need 12 hex digits, got 0"},
  };
  for (const auto& c : bad) EXPECT_EQ(wol::parse_mac(c.text).error(), c.error) << c.text;
}

TEST(WolPacket, SixFfThenSixteenMacs) {
  auto p = wol::build_magic_packet(kMac);
  // 6 + 16 * 6 = 102 bytes.
  ASSERT_EQ(p.size(), 102U);
  for (std::size_t n = 0; n < 6; ++n) EXPECT_EQ(p[n], 0xFF);
  // Byte 6 is kMac[0], byte 11 is kMac[5], and byte 12 starts the next copy at kMac[0].
  for (std::size_t n = 6; n < 102; ++n) EXPECT_EQ(p[n], kMac[(n - 6) % 6]) << n;
}

// Records every call; never touches the network.
class RecordingTransport final : public wol::Transport {
 public:
  struct Send {
    // In network byte order, so it can be compared with what ip() returns.
    std::uint32_t addr;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Send> sends;
  // opened counts only the opens that succeed, while closed counts each call of close.
  int opened = 0, closed = 0;
  // An empty text lets the step succeed; any other text is the error the step returns.
  std::string fail_open, fail_broadcast, fail_send;
  std::size_t fail_send_at = 0;  // index of the send that fails when fail_send is set

  std::expected<void, std::string> open() override {
    if (!fail_open.empty()) return std::unexpected(fail_open);
    ++opened;
    return {};
  }
  std::expected<void, std::string> enable_broadcast() override {
    if (!fail_broadcast.empty()) return std::unexpected(fail_broadcast);
    return {};
  }
  std::expected<void, std::string> send_to(std::uint32_t addr, std::uint16_t port,
                                           std::span<const std::uint8_t> packet) override {
    // A failed send is not recorded, so sends.size() is the index of the current one. With
    // fail_send_at = 1 the first send passes and the second fails.
    if (!fail_send.empty() && sends.size() == fail_send_at) return std::unexpected(fail_send);
    // The bytes are copied because the span only borrows the caller's packet.
    sends.push_back({addr, port, {packet.begin(), packet.end()}});
    return {};
  }
  void close() override { ++closed; }
};

std::uint32_t ip(const char* text) {
  in_addr a{};
  // Catches a mistyped address in a test, which would otherwise be compared as 0.0.0.0.
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
  return a.s_addr;
}

TEST(WolSend, DefaultsAreBroadcastPortNineThreeTimes) {
  RecordingTransport t;
  ASSERT_TRUE(wol::send_magic_packet(kMac, std::nullopt, std::nullopt, t));
  ASSERT_EQ(t.sends.size(), 3U);
  auto packet = wol::build_magic_packet(kMac);
  for (const auto& s : t.sends) {
    EXPECT_EQ(s.addr, ip("255.255.255.255"));
    EXPECT_EQ(s.port, 9);
    EXPECT_EQ(s.bytes, std::vector<std::uint8_t>(packet.begin(), packet.end()));
  }
  // The three sends share one open transport, which is closed once at the end.
  EXPECT_EQ(t.opened, 1);
  EXPECT_EQ(t.closed, 1);
}

TEST(WolSend, GivenAddressAndPortAreUsedUnchanged) {
  RecordingTransport t;
  ASSERT_TRUE(wol::send_magic_packet(kMac, "192.168.1.255", 7, t));
  ASSERT_EQ(t.sends.size(), 3U);
  for (const auto& s : t.sends) {
    EXPECT_EQ(s.addr, ip("192.168.1.255"));
    EXPECT_EQ(s.port, 7);
  }
}

TEST(WolSend, BadAddressesSendNothingAndClose) {
  for (std::string_view text : std::vector<std::string_view>{" 192.168.1.255", "192.168.1.255 ", "", "1.2.3", "1.2.3.256", "01.2.3.4",
                                "host.local", "::1", std::string_view("1.2.3.4\0x", 9)}) {
    RecordingTransport t;
    auto r = wol::send_magic_packet(kMac, text, std::nullopt, t);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "invalid broadcast addr " + std::string(text) + ": invalid IPv4 address syntax");
    EXPECT_TRUE(t.sends.empty());
    // A refused address must still leave the transport closed, or its socket would leak.
    EXPECT_EQ(t.closed, 1);
  }
}

TEST(WolSend, FailingStepsEndTheCall) {
  {
    RecordingTransport t;
    t.fail_open = "Address already in use";
    EXPECT_EQ(wol::send_magic_packet(kMac, std::nullopt, std::nullopt, t).error(), "bind: Address already in use");
    // A failed open leaves nothing to close, unlike the failures of the later steps.
    EXPECT_EQ(t.closed, 0);
  }
  {
    RecordingTransport t;
    t.fail_broadcast = "Permission denied";
    EXPECT_EQ(wol::send_magic_packet(kMac, std::nullopt, std::nullopt, t).error(),
              "set_broadcast: Permission denied");
    EXPECT_TRUE(t.sends.empty());
    EXPECT_EQ(t.closed, 1);
  }
  {
    RecordingTransport t;
    t.fail_send = "Network is unreachable";
    // Index 1 is the second send, so one packet is on record when the call fails.
    t.fail_send_at = 1;
    EXPECT_EQ(wol::send_magic_packet(kMac, std::nullopt, std::nullopt, t).error(),
              "send_to: Network is unreachable");
    EXPECT_EQ(t.sends.size(), 1U);  // the third send is not tried
    EXPECT_EQ(t.closed, 1);
  }
}

// A UDP listener on 127.0.0.1 and an ephemeral (unprivileged) port.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from this initialisation, which makes bind pick a free one; getsockname
    // then reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  // Waits for `expected` datagrams, then briefly for any more.
  std::vector<std::vector<std::uint8_t>> receive(std::size_t expected) {
    std::vector<std::vector<std::uint8_t>> out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Up to five seconds for each datagram still expected, then 50 ms for one too many. The
      // short wait at the end is what would reveal a fourth packet.
      if (::poll(&p, 1, out.size() < expected ? 5000 : 50) <= 0) break;
      // Far larger than the 102 bytes of a packet, so an overlong one would show in its size and
      // not be cut to fit.
      std::vector<std::uint8_t> buf(2048);
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) break;
      buf.resize(static_cast<std::size_t>(n));
      out.push_back(std::move(buf));
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class WolCommand : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration: env is taken from stores and the
  // dispatcher is built on env, so these three must not be reordered.
  Stores stores;
  Env env = stores.env();
  Dispatcher d{env, all_commands(), nullptr};
  Reply run(const std::string& payload) { return d.call("wol_send", test::payload(payload)); }
};

TEST_F(WolCommand, SendsThreeIdenticalPacketsToLoopback) {
  LoopbackListener listener;
  ASSERT_GE(listener.port(), 1024);
  const std::string port = std::to_string(listener.port());
  // The object form and the array form of args must act alike, and a key beside args is ignored.
  // Both rounds use one listener, so receive has to empty it before the next round sends.
  for (const std::string& payload :
       {R"({"args":{"mac":"aa-bb-cc-dd-ee-ff","broadcastAddr":"127.0.0.1","port":)" + port + "}}",
        R"({"args":["AABBCCDDEEFF","127.0.0.1",)" + port + R"(],"extra":1})"}) {
    auto r = run(payload);
    ASSERT_TRUE(r.ok) << r.json;
    // Success carries no data, so the answer is JSON null.
    EXPECT_EQ(r.json, "null");
    auto got = listener.receive(3);
    ASSERT_EQ(got.size(), 3U) << payload;
    auto packet = wol::build_magic_packet(kMac);
    for (const auto& g : got) EXPECT_EQ(g, std::vector<std::uint8_t>(packet.begin(), packet.end()));
  }
}

TEST_F(WolCommand, ErrorsComeBackAsPlainText) {
  // The first three cases pass argument parsing and fail on the MAC or the address, and the others
  // fail in parsing. The array form must have all three elements, while the object without
  // broadcastAddr gets as far as the check of its port. In the second error the double space is
  // the blank that came with the address.
  struct Case {
    const char* payload;
    const char* error;
  } cases[] = {
      {R"({"args":{"mac":"AA:BB:CC:DD:EE","broadcastAddr":"127.0.0.1","port":40000}})",
       "invalid MAC: need 12 hex digits, got 10"},
      {R"({"args":{"mac":"AA:BB:CC:DD:EE:FF","broadcastAddr":" 127.0.0.1","port":40000}})",
       "invalid broadcast addr  127.0.0.1: invalid IPv4 address syntax"},
      {R"({"args":{"mac":"AA:BB:CC:DD:EE:FF","broadcastAddr":"","port":40000}})",
       "invalid broadcast addr : invalid IPv4 address syntax"},
      {R"({})", "invalid args `args` for command `wol_send`: command wol_send missing required key args"},
      {R"({"args":{"broadcastAddr":"127.0.0.1"}})", "invalid args `args` for command `wol_send`: missing field `mac`"},
      {R"({"args":{"mac":"AABBCCDDEEFF","port":65536}})",
       "invalid args `args` for command `wol_send`: invalid value: integer `65536`, expected u16"},
      {R"({"args":{"mac":"AABBCCDDEEFF","broadcastAddr":7}})",
       "invalid args `args` for command `wol_send`: invalid type: integer `7`, expected a string"},
      {R"({"args":["AABBCCDDEEFF"]})",
       "invalid args `args` for command `wol_send`: invalid length 1, expected struct WolSendArgs with 3 elements"},
  };
  for (const auto& c : cases) {
    auto r = run(c.payload);
    EXPECT_FALSE(r.ok) << c.payload;
    // An error reply is a JSON string too, so the expected text is quoted before it is compared.
    EXPECT_EQ(r.json, json::quote(c.error)) << c.payload;
  }
}

}  // namespace
}  // namespace tv
