// Wake-on-LAN: MAC parsing, the 102-byte magic packet and its UDP send.
//
// The sending side works through `Transport`, so the destination of a call can be
// checked without a packet leaving the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv::wol {

using Mac = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kPacketSize = 102;
inline constexpr std::string_view kDefaultBroadcast = "255.255.255.255";
inline constexpr std::uint16_t kDefaultPort = 9;
inline constexpr int kSendCount = 3;

using Packet = std::array<std::uint8_t, kPacketSize>;

// Keeps only the hexadecimal digits of `text`; exactly 12 are needed.
std::expected<Mac, std::string> parse_mac(std::string_view text);

// Six 0xFF bytes, then the MAC sixteen times.
Packet build_magic_packet(const Mac& mac);

// Reads a dotted-quad IPv4 address, untrimmed; the address in network byte order.
std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view text);

// One UDP socket's life; every error is the system's description.
class Transport {
 public:
  virtual ~Transport() = default;
  // Creates the socket and binds it to 0.0.0.0:0.
  virtual std::expected<void, std::string> open() = 0;
  virtual std::expected<void, std::string> enable_broadcast() = 0;
  // `addr` in network byte order, `port` in host byte order.
  virtual std::expected<void, std::string> send_to(std::uint32_t addr, std::uint16_t port,
                                                   std::span<const std::uint8_t> packet) = 0;
  // Called after a successful open, on every path.
  virtual void close() = 0;
};

// Set in test processes: sends to anything but 127.0.0.0/8 are refused, so no test can
// reach a broadcast or outside address by accident.
inline constexpr const char* kLoopbackOnlyEnv = "TELVANE_WOL_LOOPBACK_ONLY";
// Whether `addr` (network byte order) may be sent to when the variable is set.
bool loopback_address(std::uint32_t addr);

// POSIX sockets.
class UdpTransport final : public Transport {
 public:
  ~UdpTransport() override;
  std::expected<void, std::string> open() override;
  std::expected<void, std::string> enable_broadcast() override;
  std::expected<void, std::string> send_to(std::uint32_t addr, std::uint16_t port,
                                           std::span<const std::uint8_t> packet) override;
  void close() override;

 private:
  int fd_ = -1;
};

// Sends the packet three times to `broadcast_addr` (default 255.255.255.255) and `port`
// (default 9); the first failing step ends the call.
std::expected<void, std::string> send_magic_packet(const Mac& mac, std::optional<std::string_view> broadcast_addr,
                                                   std::optional<std::uint16_t> port, Transport& transport);
std::expected<void, std::string> send_magic_packet(const Mac& mac, std::optional<std::string_view> broadcast_addr,
                                                   std::optional<std::uint16_t> port);

}  // namespace tv::wol
