// The fast path: a WebSocket server on 127.0.0.1 (an ephemeral port) that only
// the application's own page may use. The opening request must name the
// per-launch secret as its path and carry the application's origin; nothing
// is read from a connection before both are checked. Only connections that
// passed both checks take one of the slots; those still waiting to be checked
// are bounded apart, the longest-waiting let go to make room for a new one, so
// idle connections of another process cannot keep the page out.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace tv::shell::chromium {

class SocketConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection();
  // Sends one text message; false once the connection is gone. Thread-safe.
  bool send_text(std::string_view text) { return send_text({text}); }
  // One text message made of these parts, sent without joining them first.
  bool send_text(std::initializer_list<std::string_view> parts);
  // One binary message made of these parts, likewise.
  bool send_binary(std::span<const std::string> parts);
  void shutdown();

 private:
  friend class SocketServer;
  bool send_raw(std::string_view bytes) { return send_parts(std::span(&bytes, 1)); }
  bool send_parts(std::span<const std::string_view> parts);
  int fd_;
  std::mutex write_mu_;
  std::atomic<bool> open_{true};
};

class SocketServer {
 public:
  // Receives every data message of an accepted connection, on that connection's thread,
  // with whether it was a binary one.
  using Handler = std::function<void(const std::shared_ptr<SocketConnection>&, std::string, bool binary)>;

  SocketServer(std::string origin, Handler handler);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  std::expected<void, std::string> start();
  void stop();

  int port() const { return port_; }
  // "ws://127.0.0.1:<port>/<secret>", what the bootstrap opens.
  std::string url() const;
  // "ws://127.0.0.1:<port>", the source added to connect-src.
  std::string source() const;

  static constexpr std::size_t kMaxMessage = 256u << 20;
  static constexpr std::size_t kMaxConnections = 16;  // authenticated ones
  static constexpr std::size_t kMaxWaiting = 32;      // not yet authenticated

 private:
  void accept_loop();
  void serve(std::shared_ptr<SocketConnection> conn);

  std::string origin_;
  Handler handler_;
  std::string secret_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::shared_ptr<SocketConnection>> live_;
  std::list<std::shared_ptr<SocketConnection>> waiting_;  // oldest first
  std::size_t authenticated_ = 0;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tv::shell::chromium
