/*
 * Sends Wake-on-LAN packets over UDP. send_magic_packet builds the packet from a parsed MAC and
 * drives a Transport in a fixed order: open, enable broadcast, send several times, close.
 * UdpTransport does this with a real socket, and the shorter overload creates one for the length
 * of the call. Errors travel back as text, prefixed with the step that failed.
 */
#include "apps/shared/src/wol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "src/base/hex.h"

namespace tv::wol {

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

}  // namespace

// Everything but hex digits is dropped, so colons, dashes, spaces or no separators at all read
// alike. Letters a to f in surrounding text would count as digits too.
std::expected<Mac, std::string> parse_mac(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  Mac mac{};
  if (!hex::decode(digits, mac)) {
    return std::unexpected("invalid MAC: need 12 hex digits, got " + std::to_string(digits.size()));
  }
  return mac;
}

// Six 0xFF bytes, then the MAC sixteen times. Copy `rep` starts at 6 + rep * 6, so the last one
// starts at 96 and ends at byte 101.
Packet build_magic_packet(const Mac& mac) {
  Packet p;
  for (std::size_t n = 0; n < 6; ++n) p[n] = 0xFF;
  for (std::size_t rep = 0; rep < 16; ++rep) {
    for (std::size_t n = 0; n < 6; ++n) p[6 + rep * 6 + n] = mac[n];
  }
  return p;
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view text) {
  // inet_pton takes exactly four decimal parts of 0-255, no leading zeros, nothing around.
  const std::string owned(text);
  in_addr a{};
  // c_str() would seem to end at an embedded NUL, and a valid address before it would be accepted,
  // so such text is refused first.
  if (text.find('\0') != std::string_view::npos || inet_pton(AF_INET, owned.c_str(), &a) != 1) {
    return std::unexpected(std::string("invalid IPv4 address syntax"));
  }
  // This is in network byte order, ready for sin_addr; loopback_address converts it before looking
  // at the top byte.
  return a.s_addr;
}

bool loopback_address(std::uint32_t addr) { return (ntohl(addr) >> 24) == 127; }

UdpTransport::~UdpTransport() { close(); }

std::expected<void, std::string> UdpTransport::open() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::unexpected(system_text(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free local port.
  any.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    // Closing may change errno, so the bind error is saved first.
    int err = errno;
    close();
    return std::unexpected(system_text(err));
  }
  return {};
}

std::expected<void, std::string> UdpTransport::enable_broadcast() {
  int on = 1;
  // Without this option the system refuses to send to a broadcast address.
  if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return std::unexpected(system_text(errno));
  return {};
}

std::expected<void, std::string> UdpTransport::send_to(std::uint32_t addr, std::uint16_t port,
                                                       std::span<const std::uint8_t> packet) {
  // Only the variable's presence counts, so an empty value restricts sending too. It is looked up
  // at each send.
  if (std::getenv(kLoopbackOnlyEnv) && !loopback_address(addr)) {
    return std::unexpected(std::string("destination outside loopback refused by ") + kLoopbackOnlyEnv);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = addr;
  to.sin_port = htons(port);
  ssize_t n;
  // A signal can interrupt the call before anything is sent; that is retried, not reported.
  do {
    n = ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(system_text(errno));
  if (static_cast<std::size_t>(n) != packet.size()) return std::unexpected(std::string("short datagram"));
  return {};
}

void UdpTransport::close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset makes a later close do nothing, as when the destructor runs after send_magic_packet
  // has already closed.
  fd_ = -1;
}

std::expected<void, std::string> send_magic_packet(const Mac& mac, std::optional<std::string_view> broadcast_addr,
                                                   std::optional<std::uint16_t> port, Transport& transport) {
  const Packet packet = build_magic_packet(mac);
  if (auto r = transport.open(); !r) return std::unexpected("bind: " + r.error());
  // The lambda collects every return that follows a successful open, so the close below runs on
  // each of them.
  auto result = [&]() -> std::expected<void, std::string> {
    if (auto r = transport.enable_broadcast(); !r) return std::unexpected("set_broadcast: " + r.error());
    std::string_view text = broadcast_addr.value_or(kDefaultBroadcast);
    auto addr = parse_ipv4(text);
    if (!addr) return std::unexpected("invalid broadcast addr " + std::string(text) + ": " + addr.error());
    // UDP does not guarantee delivery, so the same packet goes out kSendCount times. The first
    // failing send ends the loop with an error, even if earlier copies went out.
    for (int n = 0; n < kSendCount; ++n) {
      if (auto r = transport.send_to(*addr, port.value_or(kDefaultPort), packet); !r) {
        return std::unexpected("send_to: " + r.error());
      }
    }
    return {};
  }();
  transport.close();
  return result;
}

std::expected<void, std::string> send_magic_packet(const Mac& mac, std::optional<std::string_view> broadcast_addr,
                                                   std::optional<std::uint16_t> port) {
  UdpTransport udp;
  return send_magic_packet(mac, broadcast_addr, port, udp);
}

}  // namespace tv::wol
