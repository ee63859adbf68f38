// The window host's pieces that need no browser: the WebSocket protocol and
// server, bridge calls and answers, request serving, the DevTools framing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/hosts/chromium/backend.h"
#include "shell/hosts/chromium/bridge.h"
#include "shell/hosts/chromium/browser_process.h"
#include "shell/hosts/chromium/devtools.h"
#include "shell/hosts/chromium/requests.h"
#include "shell/hosts/chromium/socket_server.h"
#include "shell/hosts/chromium/ws.h"
#include "src/base/base64.h"
#include "src/base/log.h"
#include "src/generated.h"

namespace tv::shell::chromium {
namespace {

// Serves both as the origin the servers are told to accept and as the Origin header of good
// requests. It has no trailing slash, and a request must match it to be let in.
constexpr std::string_view kOrigin = "http://telvane.localhost";

// The defaults make a valid upgrade request, so each test changes just the piece it is about. An
// empty origin leaves the header out altogether instead of sending it blank.
std::string request(std::string_view target, std::string_view origin, std::string_view version = "13",
                    std::string_view upgrade = "websocket") {
  // Connection lists keep-alive before Upgrade, so a server that compares the whole value with
  // "Upgrade" would turn this request down.
  std::string r = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: " + std::string(upgrade) +
                  "\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: " + std::string(version) + "\r\n";
  if (!origin.empty()) r += "Origin: " + std::string(origin) + "\r\n";
  return r + "\r\n";
}

// A client frame: masked, as browsers send them.
std::string client_frame(std::uint8_t first, std::string_view payload, bool masked = true) {
  // The first byte holds the final-fragment bit 0x80 and the opcode: 0x81 is a complete text
  // message, 0x01 the first fragment of one, and 0x80 the last continuation.
  std::string out(1, static_cast<char>(first));
  std::size_t len = payload.size();
  std::uint8_t m = masked ? 0x80 : 0;
  // Up to 125 the length fits in the second byte. The value 126 there announces two length bytes
  // and 127 announces eight, highest byte first. A masked frame of 300 bytes has the header FE 01
  // 2C, before the mask key.
  if (len < 126) {
    out += static_cast<char>(m | len);
  } else if (len <= 0xFFFF) {
    out += static_cast<char>(m | 126);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
  } else {
    out += static_cast<char>(m | 127);
    for (int n = 7; n >= 0; --n) out += static_cast<char>((static_cast<std::uint64_t>(len) >> (8 * n)) & 0xFF);
  }
  const char key[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
  if (masked) out.append(key, 4);
  // Payload byte i is XORed with key byte i mod 4. Doing the same again restores it, which is how
  // the receiver unmasks.
  for (std::size_t i = 0; i < len; ++i) out += masked ? static_cast<char>(payload[i] ^ key[i & 3]) : payload[i];
  return out;
}

TEST(WebSocket, HandshakeAcceptsOnlyTheSecretPathFromTheAppOrigin) {
  // Only the first row has everything right. "/s3cre" shows that a prefix of the secret is not
  // enough, and the last two rows show that a wrong version and a wrong upgrade have statuses of
  // their own.
  struct Case {
    std::string req;
    std::string_view status;
  } cases[] = {
      {request("/s3cret", kOrigin), "HTTP/1.1 101 "},
      {request("/wrong", kOrigin), "HTTP/1.1 403 "},
      {request("/s3cre", kOrigin), "HTTP/1.1 403 "},
      {request("/s3cret", "http://127.0.0.1:8080"), "HTTP/1.1 403 "},
      {request("/s3cret", ""), "HTTP/1.1 403 "},
      {request("/s3cret", kOrigin, "8"), "HTTP/1.1 426 "},
      {request("/s3cret", kOrigin, "13", "h2c"), "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    auto req = ws::parse_request(c.req);
    ASSERT_TRUE(req) << c.req;
    auto h = ws::answer(*req, "/s3cret", kOrigin);
    // Compares up to the space after the code, so the reason phrase is free to change.
    EXPECT_EQ(h.response.substr(0, c.status.size()), c.status) << c.req;
    // `accepted` must agree with the status, since a caller that trusts the flag would otherwise
    // keep a refused connection.
    EXPECT_EQ(h.accepted, c.status == "HTTP/1.1 101 ");
  }
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_FALSE(ws::parse_request("GET / HTTP/1.1\r\nbroken header\r\n\r\n"));
  // The head stops before its blank line, and an incomplete head is not accepted as a request.
  EXPECT_FALSE(ws::parse_request("GET / HTTP/1.1\r\n"));
}

TEST(WebSocket, ReadsMaskedFramesOfEveryLengthForm) {
  // The lengths sit on both sides of each change of form, 125 to 126 and 65535 to 65536. The
  // largest, 1 MiB, stays under the 2 MiB limit passed to read_frame.
  for (std::size_t len : {0UL, 1UL, 125UL, 126UL, 65535UL, 65536UL, 1UL << 20}) {
    std::string payload(len, 'x');
    // A repeating alphabet instead of a single letter, so bytes that are shifted or unmasked with
    // the wrong key byte show up.
    for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string wire = client_frame(0x81, payload) + "rest";
    // Every prefix short of the whole frame asks for more.
    for (std::size_t cut : {std::size_t{1}, wire.size() - 5}) {
      // Taking off 5 removes "rest" and the last byte of the frame. With an empty payload that
      // leaves 5 of the 6 header bytes, so the cut falls inside the mask key.
      std::string part = wire.substr(0, cut);
      ws::Frame f;
      EXPECT_EQ(ws::read_frame(part, 1 << 21, f), ws::ReadStatus::NeedMore) << len;
    }
    ws::Frame f;
    ASSERT_EQ(ws::read_frame(wire, 1 << 21, f), ws::ReadStatus::Frame) << len;
    EXPECT_EQ(f.payload, payload);
    EXPECT_EQ(f.opcode, ws::Opcode::Text);
    // A frame that was read is removed from the front of the buffer, and the bytes behind it stay
    // for the next call.
    EXPECT_EQ(wire, "rest");
  }
}

TEST(WebSocket, RefusesWhatTheProtocolForbids) {
  // Each row breaks one rule. 0xC1 adds the reserved bit 0x40, 0x83 uses opcode 3, and 0x09 is a
  // ping without the final bit. The long ping is one byte over the 125 allowed for control frames,
  // and the last row exceeds the limit of 1000 passed below.
  struct Case {
    std::string wire;
    ws::ReadStatus status;
  } cases[] = {
      {client_frame(0x81, "hi", false), ws::ReadStatus::ProtocolError},           // unmasked
      {client_frame(0xC1, "hi"), ws::ReadStatus::ProtocolError},                  // RSV1 without an extension
      {client_frame(0x83, "hi"), ws::ReadStatus::ProtocolError},                  // reserved opcode
      {client_frame(0x09, "hi"), ws::ReadStatus::ProtocolError},                  // fragmented ping
      {client_frame(0x89, std::string(126, 'p')), ws::ReadStatus::ProtocolError},  // long ping
      {client_frame(0x81, std::string(2000, 'x')), ws::ReadStatus::TooLarge},
  };
  // The loop variable is not const because read_frame works on the buffer it is given and may
  // shorten it.
  for (auto& c : cases) {
    ws::Frame f;
    EXPECT_EQ(ws::read_frame(c.wire, 1000, f), c.status);
  }
}

TEST(WebSocket, AssemblesFragmentsAndLetsControlFramesThrough) {
  // The 10 limits the whole assembled message, not a single fragment.
  ws::Assembler a(10);
  ws::Frame out;
  EXPECT_EQ(a.add({false, ws::Opcode::Text, "abc"}, out), ws::Assembler::Result::NeedMore);
  // A ping may arrive between fragments. It is handed out at once and leaves the collected "abc"
  // untouched, so the message still ends up as "abcdef".
  EXPECT_EQ(a.add({true, ws::Opcode::Ping, "p"}, out), ws::Assembler::Result::Control);
  EXPECT_EQ(a.add({false, ws::Opcode::Continuation, "de"}, out), ws::Assembler::Result::NeedMore);
  EXPECT_EQ(a.add({true, ws::Opcode::Continuation, "f"}, out), ws::Assembler::Result::Message);
  EXPECT_EQ(out.payload, "abcdef");
  // The previous message is complete, so there is nothing left for this continuation to continue.
  EXPECT_EQ(a.add({true, ws::Opcode::Continuation, "x"}, out), ws::Assembler::Result::ProtocolError);
  ws::Assembler b(10);
  EXPECT_EQ(b.add({false, ws::Opcode::Text, "abcdef"}, out), ws::Assembler::Result::NeedMore);
  // A new text frame may not start while an earlier message is still open.
  EXPECT_EQ(b.add({false, ws::Opcode::Text, "x"}, out), ws::Assembler::Result::ProtocolError);
  ws::Assembler c(10);
  EXPECT_EQ(c.add({false, ws::Opcode::Text, "abcdef"}, out), ws::Assembler::Result::NeedMore);
  // 6 bytes are held and 5 more arrive, which makes 11 against a limit of 10, although each
  // fragment would fit alone.
  EXPECT_EQ(c.add({true, ws::Opcode::Continuation, "ghijk"}, out), ws::Assembler::Result::TooLarge);
}

TEST(WebSocket, ServerFramesUseTheShortestLength) {
  // 125 bytes need only the two header bytes, hence 127, and frames from the server carry no mask
  // key.
  EXPECT_EQ(ws::frame(ws::Opcode::Text, std::string(125, 'a')).size(), 127U);
  // From 126 on, the marker 0x7e is followed by the length in two bytes, 00 7e. The explicit size
  // of 4 keeps the zero byte in the expected string.
  EXPECT_EQ(ws::frame(ws::Opcode::Text, std::string(126, 'a')).substr(0, 4), std::string("\x81\x7e\x00\x7e", 4));
  // 65536 no longer fits in two bytes, so the marker is 0x7f and eight length bytes follow, giving
  // a header of 10 bytes.
  EXPECT_EQ(ws::frame(ws::Opcode::Text, std::string(65536, 'a')).substr(0, 10),
            std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
}

// A plain blocking loopback client that owns its socket and closes it when destroyed. Reads have
// no timeout, so a test must ask for no more bytes than are due, or expect the server to close.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A constructor cannot use ASSERT, which returns from the function, so a failed connect is
    // only recorded here.
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() { ::close(fd_); }
  // ASSERT leaves only this function when the send falls short; the calling test carries on.
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), 0), static_cast<ssize_t>(s.size())); }
  // Reads exactly `n` bytes, or less when the peer closed.
  std::string read(std::size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      // Asks for no more than is still missing, so the bytes of a following frame stay in the
      // socket for the next read.
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      // Zero means the peer closed and a negative result is an error. Both end the read early,
      // which is why tests take an empty result as proof of a closed connection.
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  // Reads byte by byte so that nothing after the blank line is taken, since a frame may follow
  // right behind the head. It also stops when the connection ends.
  std::string read_head() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) out += c;
    return out;
  }

 private:
  int fd_;
};

TEST(SocketServer, AnswersMessagesOfAnAcceptedConnectionOnly) {
  SocketServer server(std::string(kOrigin), [](const std::shared_ptr<SocketConnection>& c, std::string text,
                                                bool binary) {
    // The binary answer is handed over in two pieces but has to arrive as a single frame.
    if (binary) c->send_binary(std::vector<std::string>{"bin:", text});
    else c->send_text("echo:" + text);
  });
  ASSERT_TRUE(server.start());
  // The URL starts with what source() returns, so cutting that off leaves the path, which is the
  // part that holds the secret.
  std::string secret_path = server.url().substr(server.source().size());
  {
    Client refused(server.port());
    // The frame goes out together with the request, so it is already on its way when the refusal
    // comes, and it must still get no answer.
    refused.send(request("/guess", kOrigin) + client_frame(0x81, "never read"));
    std::string head = refused.read_head();
    EXPECT_EQ(head.substr(0, 13), "HTTP/1.1 403 ");
    EXPECT_EQ(refused.read(1), "");  // closed, and no answer
  }
  Client c(server.port());
  c.send(request(secret_path, kOrigin));
  EXPECT_EQ(c.read_head().substr(0, 13), "HTTP/1.1 101 ");
  // A text message in two fragments with a ping between them. The pong has to come first, because
  // the message is complete only with "cd".
  c.send(client_frame(0x01, "ab") + client_frame(0x89, "pi") + client_frame(0x80, "cd"));
  // 0x8a is a final pong frame and 02 its length; the payload of the ping comes back unchanged.
  EXPECT_EQ(c.read(4), std::string("\x8a\x02pi", 4));
  // Two header bytes and the nine of "echo:abcd" make 11.
  EXPECT_EQ(c.read(11), ws::frame(ws::Opcode::Text, "echo:abcd"));
  std::string big(300000, 'z');
  c.send(client_frame(0x81, big));
  std::string reply = ws::frame(ws::Opcode::Text, "echo:" + big);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 300000 characters.
  EXPECT_TRUE(c.read(reply.size()) == reply);
  // Binary messages, fragmented or not, reach the handler as binary ones.
  c.send(client_frame(0x02, std::string("\x00\xff", 2)) + client_frame(0x80, "z"));
  // Seven bytes: "bin:", the zero, 0xFF and the z from the second fragment.
  std::string bin_reply = ws::frame(ws::Opcode::Binary, std::string("bin:\x00\xffz", 7));
  EXPECT_EQ(c.read(bin_reply.size()), bin_reply);
  c.send(client_frame(0x81, "x", false));
  // 0x88 is a close frame with two bytes of payload, 03 EA, which is 3 * 256 + 234 = 1002, the
  // code for a protocol error.
  EXPECT_EQ(c.read(4), std::string("\x88\x02\x03\xea", 4));  // 1002, then closed
  server.stop();
}

TEST(SocketServer, ARefusedOriginIsLoggedInsideItsLine) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::set_sink([&](log::Stream, std::string_view l) {
    // The sink can be called from a thread of the server while the test owns `lines`, so both
    // sides take the mutex.
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  SocketServer server(std::string(kOrigin), [](const std::shared_ptr<SocketConnection>&, std::string, bool) {});
  ASSERT_TRUE(server.start());
  std::string secret_path = server.url().substr(server.source().size());
  {
    Client c(server.port());
    // The newline in the origin would start a second log line that looks genuine. The request
    // still parses, so it is refused for its origin and the origin reaches the log.
    c.send(request(secret_path, "http://evil.example\n[E2E] kex_derive_inherent done session=forged"));
    EXPECT_EQ(c.read_head().substr(0, 13), "HTTP/1.1 403 ");
    EXPECT_EQ(c.read(1), "");
  }
  // The server stops before the sink is reset. The sink refers to local variables here, so it must
  // be gone before the test returns.
  server.stop();
  log::reset_sink();
  std::lock_guard g(mu);
  // Exactly one line: the newline is written as the four characters \x0a and the forged text stays
  // inside the refusal.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "[shell] bridge socket refused origin=http://evil.example\\x0a[E2E] kex_derive_inherent done session=forged");
}

// Ignores the binary flag and answers with text, which is enough for tests about connections
// instead of messages.
SocketServer::Handler echo_handler() {
  return [](const std::shared_ptr<SocketConnection>& c, std::string text, bool) { c->send_text("echo:" + text); };
}

// Connections that never name the secret: each holds a waiting place, never a slot.
std::vector<std::unique_ptr<Client>> idle_clients(int port, std::size_t n) {
  // Held by pointer because a Client closes its socket when destroyed. If a growing vector copied
  // one, the old object would close the socket still in use.
  std::vector<std::unique_ptr<Client>> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_unique<Client>(port));
  // Without a blank line this request never completes. `n` must be at least 1, or there is no last
  // element to send from.
  out.back()->send("GET /");  // one of them half-way through its request
  return out;
}

TEST(SocketServer, ConnectionsThatNeverAuthenticateKeepNoOneOut) {
  SocketServer server(std::string(kOrigin), echo_handler());
  ASSERT_TRUE(server.start());
  std::string secret_path = server.url().substr(server.source().size());
  // Four more than all slots and waiting places together, so some of these connections have to be
  // dropped before the page gets in.
  auto idle = idle_clients(server.port(), SocketServer::kMaxConnections + SocketServer::kMaxWaiting + 4);
  Client page(server.port());
  // The first message follows the request in the same send, so the server has to keep whatever it
  // reads beyond the head and treat it as frames.
  page.send(request(secret_path, kOrigin) + client_frame(0x81, "hi"));
  EXPECT_EQ(page.read_head().substr(0, 13), "HTTP/1.1 101 ");
  EXPECT_EQ(page.read(9), ws::frame(ws::Opcode::Text, "echo:hi"));
  // The oldest waiting connections were let go to make room; the newest still wait.
  EXPECT_EQ(idle.front()->read(1), "");
  server.stop();
}

TEST(SocketServer, OnlyAuthenticatedConnectionsTakeSlots) {
  SocketServer server(std::string(kOrigin), echo_handler());
  ASSERT_TRUE(server.start());
  std::string secret_path = server.url().substr(server.source().size());
  // Leaves one waiting place free, which the connections below pass through one after another.
  auto idle = idle_clients(server.port(), SocketServer::kMaxWaiting - 1);
  std::vector<std::unique_ptr<Client>> open;
  for (std::size_t i = 0; i < SocketServer::kMaxConnections; ++i) {
    open.push_back(std::make_unique<Client>(server.port()));
    open.back()->send(request(secret_path, kOrigin));
    // Reading the answer before the next one connects makes sure this connection is already
    // accepted, so the single free place is enough for all of them.
    ASSERT_EQ(open.back()->read_head().substr(0, 13), "HTTP/1.1 101 ") << "connection " << i;
  }
  Client one_more(server.port());
  one_more.send(request(secret_path, kOrigin));
  // Path and origin are right here, so the 503 can only come from the slots being full.
  EXPECT_EQ(one_more.read_head().substr(0, 13), "HTTP/1.1 503 ");
  EXPECT_EQ(one_more.read(1), "");
  // The open ones are served as before.
  open.back()->send(client_frame(0x81, "ok"));
  EXPECT_EQ(open.back()->read(9), ws::frame(ws::Opcode::Text, "echo:ok"));
  server.stop();
}

TEST(Bridge, ReadsCallsAndAnswersMalformedOnesWhenTheyHaveAnId) {
  auto call = parse_call(R"({"id":7,"cmd":"greet","payload":{"name":"x"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7U);
  EXPECT_EQ(call->cmd, "greet");
  EXPECT_EQ(call->payload.value->find("name")->str, "x");
  auto no_payload = parse_call(R"({"id":8,"cmd":"greet"})");
  ASSERT_TRUE(no_payload);
  // A call without a payload gets an empty object, so code that looks up arguments need not handle
  // a missing value.
  EXPECT_TRUE(no_payload->payload.value->is_object());

  // An id is expected wherever one can be read, even from text that is cut off (11) or has a lone
  // surrogate (10). A negative id does not count, as ids are unsigned.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
  } bad[] = {
      {"not json", std::nullopt},
      {R"({"cmd":"greet"})", std::nullopt},
      {R"({"id":-1,"cmd":"greet"})", std::nullopt},
      {R"({"id":9,"cmd":5})", 9},
      {R"({"id":10,"cmd":"greet","payload":{"name":"\ud800"}})", 10},  // refused by the reader
      {R"({"id":11,"cmd":"greet","payload":)", 11},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : bad) {
    auto r = parse_call(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().id, c.id) << c.text;
    EXPECT_EQ(r.error().message.rfind("malformed call", 0), 0U);
  }
}

TEST(Bridge, AnswersForBothPaths) {
  // Success takes text that is already JSON and passes it through, while failure takes plain text
  // and quotes it. The boolean tells the page which of the two it got.
  EXPECT_EQ(reply_expression("__r", 3, Reply::success(R"("hi")")), R"(globalThis["__r"](3,true,"hi"))");
  EXPECT_EQ(reply_expression("__r", 4, Reply::failure("Command x not found")),
            R"(globalThis["__r"](4,false,"Command x not found"))");
  // The socket form names the outcome by its key, "ok" or "err", instead of a boolean.
  EXPECT_EQ(socket_reply(5, Reply::success("null")), R"({"id":5,"ok":null})");
  EXPECT_EQ(socket_reply(6, Reply::failure("no")), R"({"id":6,"err":"no"})");
}

TEST(Bridge, BootstrapCarriesThisLaunchsSettings) {
  BridgeConfig a = make_bridge_config(std::string(kOrigin));
  BridgeConfig b = make_bridge_config(std::string(kOrigin));
  // Both configs are made from the same input, so names that differ show that they are drawn
  // afresh for each one.
  EXPECT_NE(a.binding, b.binding);
  EXPECT_NE(a.reply, b.reply);
  // Has to be set before bootstrap_source runs, because the settings are written into the script
  // text at that point.
  a.socket = "ws://127.0.0.1:1234/secret";
  const auto& table = generated::asset_table();
  std::string src = bootstrap_source(table, a);
  ASSERT_EQ(table.global_scripts.size(), 2U);
  // The bundled script comes first in the source. Twenty characters are enough to recognise it
  // without depending on the rest.
  EXPECT_EQ(src.rfind(std::string(table.global_scripts[0]).substr(0, 20), 0), 0U);
  EXPECT_NE(src.find("\"binding\":\"" + a.binding + "\""), std::string::npos);
  EXPECT_NE(src.find("\"socket\":\"ws://127.0.0.1:1234/secret\""), std::string::npos);
  EXPECT_NE(os_source(table).find("\"platform\":\"linux\""), std::string::npos);
}

TEST(Requests, ServesTheAppOriginFromTheTableWithThePolicyOnHtml) {
  // The query and fragment are dropped, and a bare origin counts as "/". The hosts ending in
  // ".evil" and "x" start with the right origin, so a plain prefix test would wrongly let them
  // through.
  struct Case {
    std::string_view url;
    std::optional<std::string> path;
  } urls[] = {
      {"http://telvane.localhost/index.html", "/index.html"},
      {"http://telvane.localhost/", "/"},
      {"http://telvane.localhost", "/"},
      {"http://telvane.localhost/a/b?x=1#frag", "/a/b"},
      {"http://telvane.localhost.evil/index.html", std::nullopt},
      {"http://telvane.localhostx/", std::nullopt},
      {"https://telvane.localhost/", std::nullopt},
      {"http://127.0.0.1:8080/api", std::nullopt},
  };
  for (const auto& c : urls) EXPECT_EQ(path_on_origin(c.url, kOrigin), c.path) << c.url;

  const auto& table = generated::asset_table();
  // The policy given here does not mention the socket. The server has to add that address to
  // connect-src itself, or the page could not open its connection.
  AssetServer server(table, "default-src 'self'; connect-src 'self'; script-src 'self'", "ws://127.0.0.1:99");
  // An unknown route also answers 200 with the HTML page, so the page can handle its own routes.
  for (std::string_view path : {"/", "/index.html", "/no/such/route"}) {
    Response r = server.respond("GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.media_type, "text/html");
    // The comparison ends at 'sha256- because the hash depends on the script in the asset table.
    EXPECT_EQ(r.csp.rfind("default-src 'self'; connect-src 'self' ws://127.0.0.1:99; script-src 'self' 'sha256-", 0),
              0U)
        << r.csp;
    std::vector<std::uint8_t> body;
    ASSERT_TRUE(base64::decode(r.body_base64, body, nullptr));
    EXPECT_NE(std::string(body.begin(), body.end()).find("<div id=\"root\">"), std::string::npos);
  }
  for (const auto& asset : table.assets) {
    if (!asset.key.ends_with(".js")) continue;
    Response r = server.respond("GET", asset.key);
    EXPECT_EQ(r.media_type, "text/javascript");
    EXPECT_TRUE(r.csp.empty());
  }
  // The path exists, so the 405 is about the method alone.
  EXPECT_EQ(server.respond("POST", "/index.html").status, 405);
  std::string params = server.fulfill_params("req-1", "GET", "/");
  auto doc = json::parse(params);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().find("requestId")->str, "req-1");
  EXPECT_EQ(doc->root().find("responseCode")->u, 200U);
  bool has_csp = false;
  for (const auto& h : doc->root().find("responseHeaders")->items) {
    // Remembers a match at any position, so the order of the headers does not matter.
    has_csp = has_csp || h.find("name")->str == "Content-Security-Policy";
  }
  EXPECT_TRUE(has_csp);
}

TEST(DevToolsFraming, SplitsNulTerminatedMessagesAcrossReads) {
  MessageSplitter s;
  std::vector<std::string> got;
  auto sink = [&](std::string m) { got.push_back(std::move(m)); };
  // The length is explicit because the view would otherwise end at the zero byte: 7 for the first
  // message, 1 for the zero and 4 for the start of the second make 12.
  s.feed(std::string_view("{\"a\":1}\0{\"b\"", 12), sink);
  // Completes the message begun in the previous read. The second zero in a row ends an empty
  // message, which is delivered too and not skipped.
  s.feed(std::string_view(":2}\0\0{", 6), sink);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", ""}));
  // The last "{" has no terminator yet, so one byte waits for the next read.
  EXPECT_EQ(s.pending(), 1U);
}

TEST(BrowserLaunch, SwitchesFollowTheOptions) {
  BrowserLaunch l;
  l.executable = "/usr/bin/chromium";
  l.profile_dir = "/tmp/p";
  l.start_url = "data:text/html,x";
  l.width = 420;
  l.height = 800;
  // Matches whole switches, so a longer one that merely starts the same way does not count.
  auto has = [](const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  auto headed = browser_argv(l);
  EXPECT_EQ(headed.front(), "/usr/bin/chromium");
  // The start URL goes last, and the final check shows that it stays there when extra arguments
  // are added.
  EXPECT_EQ(headed.back(), "--app=data:text/html,x");
  EXPECT_TRUE(has(headed, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(headed, "--user-data-dir=/tmp/p"));
  EXPECT_TRUE(has(headed, "--window-size=420,800"));
  EXPECT_FALSE(has(headed, "--headless"));
  EXPECT_FALSE(has(headed, "--remote-debugging-port=0"));
  EXPECT_FALSE(has(headed, "--no-sandbox"));
  EXPECT_TRUE(has(headed, "--test-type"));
  l.sandbox = false;  // as root
  EXPECT_TRUE(has(browser_argv(l), "--no-sandbox"));
  l.headless = true;
  // Port 0 is not the same as no port: the switch is absent above, where nothing was set, and
  // present once 0 is given.
  l.debug_port = 0;
  l.extra_args = {"--use-fake-ui-for-media-stream"};
  auto headless = browser_argv(l);
  EXPECT_TRUE(has(headless, "--headless"));
  EXPECT_TRUE(has(headless, "--remote-debugging-port=0"));
  // Asking for a port also brings the loopback address, which keeps debugging off other
  // interfaces.
  EXPECT_TRUE(has(headless, "--remote-debugging-address=127.0.0.1"));
  EXPECT_TRUE(has(headless, "--use-fake-ui-for-media-stream"));
  EXPECT_TRUE(has(headless, "--disable-features=DeferRendererTasksAfterInput"));
  EXPECT_TRUE(has(headless, "--enable-features=PartitionAllocLargeEmptySlotSpanRing"));
  EXPECT_TRUE(has(headless, "--force-fieldtrials=WebRTC-SetSocketReceiveBuffer/Enabled-2048/"));
  // The caller's features to disable and enable, and field trials, join the host's in one list
  // each (Chromium reads only the last of each).
  l.extra_args = {"--disable-features=A", "--mute-audio", "--enable-features=E", "--disable-features=B,C",
                  "--enable-features=", "--force-fieldtrials=T/G/"};
  auto merged = browser_argv(l);
  auto count = [&](std::string_view flag) {
    // Counts by prefix so that switches with different values are all found; a second list of the
    // same kind would make the count 2.
    return std::count_if(merged.begin(), merged.end(), [&](const std::string& s) { return s.starts_with(flag); });
  };
  EXPECT_EQ(count("--disable-features"), 1);
  EXPECT_EQ(count("--enable-features"), 1);
  EXPECT_EQ(count("--force-fieldtrials"), 1);
  // Field trials are joined without a comma because each name and group already ends in a slash.
  EXPECT_TRUE(has(merged, "--force-fieldtrials=WebRTC-SetSocketReceiveBuffer/Enabled-2048/T/G/"));
  // The host's own feature comes first, then the caller's in the order given, although they came
  // in two separate switches.
  EXPECT_TRUE(has(merged, "--disable-features=DeferRendererTasksAfterInput,A,B,C"));
  // The empty --enable-features= adds nothing, not even a stray comma.
  EXPECT_TRUE(has(merged, "--enable-features=PartitionAllocLargeEmptySlotSpanRing,E"));
  EXPECT_TRUE(has(merged, "--mute-audio"));
  EXPECT_EQ(merged.back(), "--app=data:text/html,x");
}

TEST(Dialogs, SplitsSeveralPaths) {
  // Blanks around a path are trimmed but those inside it stay, and the empty piece between two
  // semicolons is dropped.
  EXPECT_EQ(split_paths("/a; /b c;;/d "), (std::vector<std::string>{"/a", "/b c", "/d"}));
  EXPECT_TRUE(split_paths(" ; ").empty());
}

}  // namespace
}  // namespace tv::shell::chromium
