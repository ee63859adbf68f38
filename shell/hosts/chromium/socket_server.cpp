/*
 * Accepts loopback TCP connections, upgrades them to WebSocket and hands their messages to the
 * handler. One thread runs accept_loop and starts a thread per connection, which runs serve: first
 * the handshake under a deadline, then the frame loop until either side ends it. mu_ guards the
 * connection lists, the worker list and the slot count, while each connection's write_mu_ keeps
 * its outgoing frames whole. stop() ends the acceptor first, then the connections, then joins
 * their threads.
 */
#include "shell/hosts/chromium/socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "shell/hosts/chromium/ws.h"
#include "src/base/hex.h"
#include "src/base/log.h"

namespace tv::shell::chromium {

namespace {

// Tested only while the blank line that ends the head has not arrived.
constexpr std::size_t kMaxHead = 8192;
// Covers the whole handshake, not a single read.
constexpr int kHandshakeMs = 5000;

// 24 random bytes become 48 hex characters, which fit a URL path without escaping.
std::string random_secret() {
  std::uint8_t raw[24];
  randombytes_buf(raw, sizeof raw);
  return hex::encode(raw);
}

// Reads what is available into `buf`; false on end of stream or error.
bool read_some(int fd, std::string& buf, int timeout_ms) {
  // A negative timeout skips poll, so recv blocks until data comes, the peer closes or shutdown()
  // is called on the connection.
  if (timeout_ms >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
  }
  char chunk[65536];
  ssize_t n;
  do n = ::recv(fd, chunk, sizeof chunk, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

SocketConnection::~SocketConnection() { ::close(fd_); }

// Holds write_mu_ for the whole message, since sendmsg may take only part of it and another
// thread's frame must not land in between. After a short write the list is advanced: with parts of
// 10 and 100 bytes and 30 sent, the first is passed over and the second starts 20 bytes further
// with 80 left.
bool SocketConnection::send_parts(std::span<const std::string_view> parts) {
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (auto p : parts) {
    // Empty parts are left out because a sendmsg with nothing to send returns 0, which the loop
    // below takes for a lost connection.
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  std::lock_guard g(write_mu_);
  if (!open_) return false;
  std::size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = iov.size() - first;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Part of a frame may already be out, so nothing more can follow on this stream; later sends
      // fail at once.
      open_ = false;
      return false;
    }
    auto sent = static_cast<std::size_t>(n);
    while (first < iov.size() && sent >= iov[first].iov_len) sent -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
      iov[first].iov_len -= sent;
    }
  }
  return true;
}

bool SocketConnection::send_text(std::initializer_list<std::string_view> parts) {
  std::uint64_t len = 0;
  for (auto p : parts) len += p.size();
  // The views in `all` point into this string and the caller's parts, which must live until
  // send_parts returns.
  std::string header = ws::frame_header(ws::Opcode::Text, len);
  std::vector<std::string_view> all{header};
  all.insert(all.end(), parts.begin(), parts.end());
  return send_parts(all);
}

bool SocketConnection::send_binary(std::span<const std::string> parts) {
  std::uint64_t len = 0;
  for (const auto& p : parts) len += p.size();
  std::string header = ws::frame_header(ws::Opcode::Binary, len);
  std::vector<std::string_view> all{header};
  for (const auto& p : parts) all.emplace_back(p);
  return send_parts(all);
}

// Only shuts the socket down, which wakes a thread blocked in recv or sendmsg; the descriptor is
// closed by the destructor, so its number cannot be reused while someone still holds the
// connection. It does not take write_mu_, as a blocked sender would be holding it.
void SocketConnection::shutdown() {
  open_ = false;
  ::shutdown(fd_, SHUT_RDWR);
}

SocketServer::SocketServer(std::string origin, Handler handler)
    : origin_(std::move(origin)), handler_(std::move(handler)) {}

SocketServer::~SocketServer() { stop(); }

std::string SocketServer::url() const { return source() + "/" + secret_; }

std::string SocketServer::source() const { return "ws://127.0.0.1:" + std::to_string(port_); }

// The secret and the port are set before the acceptor thread starts, so the threads can read them
// without a lock. On failure, descriptors already opened stay in the members until stop() closes
// them.
std::expected<void, std::string> SocketServer::start() {
  if (sodium_init() < 0) return std::unexpected(std::string("no random source"));
  secret_ = random_secret();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0) {
    return std::unexpected(std::string("bind: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

// The order matters: once the acceptor is joined no new worker can appear, so the lists taken
// under mu_ are complete. The workers are joined after mu_ is released, because each takes it on
// its way out. A second call returns at once. The handler must not call this, since its own thread
// is among those joined.
void SocketServer::stop() {
  if (stopping_.exchange(true)) return;
  // accept_loop polls without a timeout; this byte wakes it.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Worker> workers;
  {
    std::lock_guard g(mu_);
    for (auto& c : live_) c->shutdown();
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  listen_fd_ = wake_[0] = wake_[1] = -1;
}

void SocketServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents || stopping_) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Sends small messages right away instead of holding them back to be merged with later ones.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_shared<SocketConnection>(fd);
    std::lock_guard g(mu_);
    if (stopping_) {
      conn->shutdown();
      continue;
    }
    // With 32 waiting, the 33rd connection pushes out the front one, whose thread then sees its
    // read fail and leaves.
    if (waiting_.size() >= kMaxWaiting) {
      waiting_.front()->shutdown();
      waiting_.pop_front();
    }
    // A thread cannot join itself, so finished workers stay in the list until the next connection
    // arrives here or stop() collects them.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    live_.push_back(conn);
    waiting_.push_back(conn);
    // Shared by the thread and its list entry: the thread sets it as its last step, so the join
    // above waits hardly at all.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, conn, done] {
                          try {
                            serve(conn);
                          } catch (const std::bad_alloc&) {
                            // A message the process has no room for ends its connection, not the host.
                            log::err("[shell] bridge socket closed: out of memory");
                            conn->shutdown();
                          }
                          *done = true;
                        }),
                        done});
  }
}

void SocketServer::serve(std::shared_ptr<SocketConnection> conn) {
  bool upgraded = false;
  // However serving ends, the connection gives back its place, and its slot once it had one.
  struct Leave {
    SocketServer& server;
    const std::shared_ptr<SocketConnection>& conn;
    const bool& upgraded;
    ~Leave() {
      conn->shutdown();
      std::lock_guard g(server.mu_);
      server.live_.remove(conn);
      server.waiting_.remove(conn);
      // `upgraded` is a reference, read when serve ends; it is true only after authenticated_ was
      // raised, so the count goes down once for each time it went up.
      if (upgraded) --server.authenticated_;
    }
  } leave{*this, conn, upgraded};
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeMs);
  while (!upgraded) {
    // The time left shrinks with every read, so a client sending byte by byte gains nothing: after
    // 4 seconds the next read may wait 1000 ms at most.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(conn->fd_, buf, static_cast<int>(left.count()))) break;
    auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buf.size() > kMaxHead) break;
      continue;
    }
    auto req = ws::parse_request(std::string_view(buf).substr(0, end + 4));
    ws::Handshake h = req ? ws::answer(*req, "/" + secret_, origin_)
                          : ws::Handshake{false, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"};
    if (!h.accepted) {
      conn->send_raw(h.response);
      log::err("[shell] bridge socket refused origin=" + (req ? log::text(req->origin) : std::string("?")));
      break;
    }
    {
      // Testing and raising the count under one lock keeps two threads from both taking the 16th
      // slot. Leaving waiting_ in the same step means a newcomer can no longer push this
      // connection out.
      std::lock_guard g(mu_);
      waiting_.remove(conn);
      upgraded = authenticated_ < kMaxConnections;
      if (upgraded) ++authenticated_;
    }
    if (!upgraded) {
      conn->send_raw(ws::refusal("503 Service Unavailable"));
      log::err("[shell] bridge socket refused: all " + std::to_string(kMaxConnections) + " connections in use");
      break;
    }
    conn->send_raw(h.response);
    // Bytes after the head are kept, as they may already hold the first frames.
    buf.erase(0, end + 4);
    log::out("[shell] bridge socket open");
  }
  if (upgraded) {
    ws::Assembler assembler(kMaxMessage);
    bool done = false;
    while (!done) {
      ws::Frame f;
      ws::ReadStatus st = ws::read_frame(buf, kMaxMessage, f);
      // An incomplete frame stays in buf and the next read appends to it. There is no time limit
      // here, so an open connection may stay idle.
      if (st == ws::ReadStatus::NeedMore) {
        if (!read_some(conn->fd_, buf, -1)) break;
        continue;
      }
      if (st != ws::ReadStatus::Frame) {
        // A close code is two bytes, high byte first: 0x03F1 is 3 * 256 + 241 = 1009, too large,
        // and 0x03EA is 1002, a protocol error.
        std::string code = st == ws::ReadStatus::TooLarge ? "\x03\xF1" : "\x03\xEA";  // 1009, 1002
        conn->send_raw(ws::frame(ws::Opcode::Close, code));
        break;
      }
      ws::Frame msg;
      switch (assembler.add(std::move(f), msg)) {
        case ws::Assembler::Result::Message:
          if (msg.opcode == ws::Opcode::Text || msg.opcode == ws::Opcode::Binary) {
            // Runs on this thread, so messages of one connection are handled in order and the next
            // frame waits until the handler returns.
            handler_(conn, std::move(msg.payload), msg.opcode == ws::Opcode::Binary);
          }
          break;
        case ws::Assembler::Result::Control:
          if (msg.opcode == ws::Opcode::Ping) conn->send_raw(ws::frame(ws::Opcode::Pong, msg.payload));
          if (msg.opcode == ws::Opcode::Close) {
            // Echoes just the two-byte close code without the reason text; an empty payload gives
            // an empty one.
            conn->send_raw(ws::frame(ws::Opcode::Close, msg.payload.substr(0, 2)));
            done = true;
          }
          break;
        case ws::Assembler::Result::NeedMore:
          break;
        case ws::Assembler::Result::ProtocolError:
          conn->send_raw(ws::frame(ws::Opcode::Close, "\x03\xEA"));
          done = true;
          break;
        case ws::Assembler::Result::TooLarge:
          conn->send_raw(ws::frame(ws::Opcode::Close, "\x03\xF1"));
          done = true;
          break;
      }
    }
  }
}

}  // namespace tv::shell::chromium
