// The native share of a fast-path call: a loopback client sends a masked
// frame with a greet call, the bridge socket reads it, dispatches it and
// answers. Baseline: the same socket echoing the text without a dispatch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "shell/hosts/chromium/bridge.h"
#include "shell/hosts/chromium/socket_server.h"
#include "shell/hosts/chromium/ws.h"
#include "src/base/log.h"
#include "src/lib.h"

namespace tv::shell::chromium {
namespace {

// Measures round trips over a loopback WebSocket between a small blocking client and a
// SocketServer in the same process. run starts the server, does the HTTP upgrade, builds one
// masked frame and then repeats a cycle of sending it and reading one reply. Its flag decides
// whether the server callback echoes the text or parses and dispatches it, so the gap between the
// two benchmarks is the cost of the call itself.
constexpr std::string_view kOrigin = "http://telvane.localhost";

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Without TCP_NODELAY the kernel could hold back a small write while earlier data is
  // unacknowledged, and that wait would show up in the timings.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), 0);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one unmasked server frame; answers its payload size.
std::size_t read_frame(int fd, std::string& buf) {
  // Reads until buf holds at least n bytes. One recv may bring more, and the surplus stays in buf
  // for the next step or the next frame.
  auto fill = [&](std::size_t n) {
    char chunk[1 << 16];
    while (buf.size() < n) {
      ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
      if (r <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(r));
    }
    return true;
  };
  if (!fill(2)) return 0;
  std::uint64_t len = static_cast<std::uint8_t>(buf[1]) & 0x7F;
  std::size_t at = 2;
  if (len == 126) {
    fill(4);
    // The length is sent high byte first: 1 and 44 give 1 * 256 + 44 = 300.
    len = (std::uint64_t{static_cast<std::uint8_t>(buf[2])} << 8) | static_cast<std::uint8_t>(buf[3]);
    at = 4;
  } else if (len == 127) {
    fill(10);
    len = 0;
    for (int n = 0; n < 8; ++n) len = (len << 8) | static_cast<std::uint8_t>(buf[2 + static_cast<std::size_t>(n)]);
    at = 10;
  }
  fill(at + len);
  buf.erase(0, at + len);
  return static_cast<std::size_t>(len);
}

std::string masked_text_frame(std::string_view payload) {
  std::string out = ws::frame_header(ws::Opcode::Text, payload.size());
  // A client frame carries the mask bit, then the key after the length. Each payload byte is XORed
  // with the key byte at its position modulo 4: a leading 'x' (0x78) with 1 becomes 'y' (0x79).
  out[1] = static_cast<char>(out[1] | 0x80);
  const char key[4] = {1, 2, 3, 4};
  out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ key[i & 3]);
  return out;
}

void run(benchmark::State& state, bool dispatch) {
  log::set_sink([](log::Stream, std::string_view) {});
  Stores stores;
  Env env = stores.env();
  Dispatcher dispatcher(env, all_commands(), nullptr);
  SocketServer server(std::string(kOrigin), [&](const std::shared_ptr<SocketConnection>& c, std::string text, bool) {
    if (!dispatch) {
      c->send_text(text);
      return;
    }
    auto call = parse_call(std::move(text));
    if (!call) return;
    std::uint64_t id = call->id;
    Resolver r = [&c, id](Reply reply) { c->send_text({socket_reply_head(id, reply), reply.json, kSocketReplyTail}); };
    dispatcher.dispatch(call->cmd, std::move(call->payload), r);
  });
  if (!server.start()) {
    state.SkipWithError("no socket");
    return;
  }
  int fd = connect_to(server.port());
  std::string path = server.url().substr(server.source().size());
  send_all(fd, "GET " + path + " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
               std::string(kOrigin) + "\r\n\r\n");
  // The head is read one byte per recv, so reading stops right after the blank line and takes
  // nothing from a following frame.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  std::string call = R"({"id":1,"cmd":"greet","payload":{"name":")" +
                     std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\"}}";
  // Masked once, before the loop, so that building the frame is not timed.
  std::string frame = masked_text_frame(call);
  std::string buf;
  for (auto _ : state) {
    send_all(fd, frame);
    benchmark::DoNotOptimize(read_frame(fd, buf));
  }
  // Counts the name once for each direction, without the JSON around it or the frame headers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
  ::close(fd);
  server.stop();
  log::reset_sink();
}

void BM_BridgeSocketEcho(benchmark::State& state) { run(state, false); }
void BM_BridgeSocketGreet(benchmark::State& state) { run(state, true); }
// The client waits in recv while another thread serves it, so wall time is the measure that covers
// the whole round trip.
BENCHMARK(BM_BridgeSocketEcho)->Arg(1)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_BridgeSocketGreet)->Arg(1)->Arg(1 << 20)->UseRealTime();

}  // namespace
}  // namespace tv::shell::chromium
