/*
 * Checks the opening request of a WebSocket client and converts between bytes and frames, working
 * on strings alone. parse_request and answer handle the handshake; afterwards read_frame takes
 * frames off the front of the caller's buffer and Assembler joins their payloads into messages.
 * frame and frame_header build the outgoing side. Apart from the buffer, the only state kept
 * between calls is the Assembler's unfinished message, so each connection needs its own.
 */
#include "shell/hosts/chromium/ws.h"

#include <nettle/sha1.h>
#include <sodium.h>

#include <cstring>

#include "src/base/base64.h"

namespace tv::shell::chromium::ws {

namespace {

// Changes ASCII letters only, independent of the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `token` must be given in lower case, as only the list is lowered. "keep-alive, Upgrade" holds
// "upgrade": the second piece is " upgrade" before trimming.
bool has_token(std::string_view list, std::string_view token) {
  std::string l = lower(list);
  std::string_view rest = l;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (trim(rest.substr(0, comma)) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// sodium_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right. It reads a.size() bytes from both, hence the size test first.
bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// XORs the client's masking key over `p`, eight bytes at a time.
void unmask(char* p, std::size_t n, const std::uint8_t key[4]) {
  std::uint64_t k8;
  // The 4-byte key is doubled to fill a word. Since 8 is a multiple of 4, the tail stays in step
  // with the key: for 13 bytes, one word covers 0 to 7 and bytes 8 to 12 use key[0] to key[3],
  // then key[0] again.
  std::uint8_t rep[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  std::memcpy(&k8, rep, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // memcpy allows for `p + i` not being aligned for a 64-bit access.
    std::memcpy(&w, p + i, 8);
    w ^= k8;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i & 3]);
}

}  // namespace

std::optional<Request> parse_request(std::string_view head) {
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return std::nullopt;
  Request r;
  auto eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return std::nullopt;
  r.method = std::string(line.substr(0, sp1));
  // For "GET /abc HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
  // position 4.
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = eol + 2;
  while (pos < head.size()) {
    // The head is known to end in "\r\n", so this search succeeds for each line up to the blank
    // one.
    auto end = head.find("\r\n", pos);
    std::string_view h = head.substr(pos, end - pos);
    pos = end + 2;
    if (h.empty()) break;
    auto colon = h.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name = lower(trim(h.substr(0, colon)));
    std::string value(trim(h.substr(colon + 1)));
    // Unknown headers are passed over, and a repeated one replaces the value before it.
    if (name == "upgrade") r.upgrade = value;
    else if (name == "connection") r.connection = value;
    else if (name == "sec-websocket-key") r.key = value;
    else if (name == "sec-websocket-version") r.version = value;
    else if (name == "origin") r.origin = value;
  }
  return r;
}

// Hashes the key as the text received, without decoding it, followed by the protocol's fixed GUID.
// The 20-byte digest gives 28 base64 characters.
std::string accept_key(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  sha1_update(&ctx, kGuid.size(), reinterpret_cast<const std::uint8_t*>(kGuid.data()));
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
  return base64::encode(std::span<const std::uint8_t>(digest, SHA1_DIGEST_SIZE));
}

std::string refusal(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The form of the request is checked first (400), then the version (426, naming the one
// supported), and the secret path and origin last (403). The 403 does not say which of the two was
// wrong.
Handshake answer(const Request& req, std::string_view expected_target, std::string_view expected_origin) {
  if (req.method != "GET" || lower(req.upgrade) != "websocket" || !has_token(req.connection, "upgrade") ||
      req.key.empty()) {
    return {false, refusal("400 Bad Request")};
  }
  if (req.version != "13") {
    return {false, "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n"};
  }
  if (!equal_secret(req.target, expected_target) || req.origin != expected_origin) {
    return {false, refusal("403 Forbidden")};
  }
  return {true, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + accept_key(req.key) + "\r\n\r\n"};
}

// Leaves `buf` untouched until the whole frame is there, so after NeedMore the caller appends
// bytes and calls again, and the header is parsed anew.
ReadStatus read_frame(std::string& buf, std::size_t max_payload, Frame& out) {
  if (buf.size() < 2) return ReadStatus::NeedMore;
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(buf[i]); };
  bool fin = b(0) & 0x80;
  if (b(0) & 0x70) return ReadStatus::ProtocolError;  // no extensions were agreed
  std::uint8_t op = b(0) & 0x0F;
  bool control = op >= 8;
  if ((op > 2 && op < 8) || op > 10) return ReadStatus::ProtocolError;
  if (!(b(1) & 0x80)) return ReadStatus::ProtocolError;  // client frames are masked
  // Values up to 125 are the length itself; 126 and 127 announce 2 or 8 further bytes, high byte
  // first. For example 126, 0x01, 0x00 means 256 bytes.
  std::uint64_t len = b(1) & 0x7F;
  std::size_t at = 2;
  if (len == 126) {
    if (buf.size() < 4) return ReadStatus::NeedMore;
    len = (std::uint64_t{b(2)} << 8) | b(3);
    at = 4;
  } else if (len == 127) {
    if (buf.size() < 10) return ReadStatus::NeedMore;
    len = 0;
    for (int n = 0; n < 8; ++n) len = (len << 8) | b(2 + static_cast<std::size_t>(n));
    if (len >> 63) return ReadStatus::ProtocolError;
    at = 10;
  }
  if (control && (!fin || len > 125)) return ReadStatus::ProtocolError;
  // Judged from the header alone, before the payload is waited for, so an oversized frame is
  // refused without being buffered.
  if (len > max_payload) return ReadStatus::TooLarge;
  if (buf.size() < at + 4 + len) return ReadStatus::NeedMore;
  std::uint8_t mask[4];
  std::memcpy(mask, buf.data() + at, 4);
  at += 4;
  out.fin = fin;
  out.opcode = static_cast<Opcode>(op);
  std::size_t end = at + static_cast<std::size_t>(len);
  if (end == buf.size()) {
    // The frame is all there is: take the buffer instead of copying it.
    out.payload = std::move(buf);
    out.payload.erase(0, at);
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // read appends to it.
    buf.clear();
  } else {
    out.payload.assign(buf, at, static_cast<std::size_t>(len));
    buf.erase(0, end);
  }
  unmask(out.payload.data(), out.payload.size(), mask);
  return ReadStatus::Frame;
}

std::string frame(Opcode opcode, std::string_view payload) {
  std::string out = frame_header(opcode, payload.size());
  out += payload;
  return out;
}

// Picks the shortest of the three length forms: 5 is one byte, 300 becomes 126, 0x01, 0x2C, and
// 65536 becomes 127 and eight bytes. The 0x80 in the first byte marks the frame as final; server
// messages here are not fragmented.
std::string frame_header(Opcode opcode, std::uint64_t len) {
  std::string out;
  out += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  if (len < 126) {
    out += static_cast<char>(len);
  } else if (len <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int n = 7; n >= 0; --n) out += static_cast<char>((len >> (8 * n)) & 0xFF);
  }
  return out;
}

// Control frames return before the message state is touched, so a Ping between two fragments does
// not disturb them. For data frames, open_ tells whether a message is unfinished: a continuation
// needs one, and a new Text or Binary frame must not find one.
Assembler::Result Assembler::add(Frame f, Frame& out) {
  if (static_cast<std::uint8_t>(f.opcode) >= 8) {
    out = std::move(f);
    return Result::Control;
  }
  if (f.opcode == Opcode::Continuation) {
    if (!open_) return Result::ProtocolError;
  } else {
    if (open_) return Result::ProtocolError;
    open_ = true;
    type_ = f.opcode;
    data_.clear();
  }
  // Limits the sum of the fragments, which the limit on a single frame in read_frame does not
  // cover.
  if (data_.size() + f.payload.size() > max_) return Result::TooLarge;
  // The first fragment is moved in, so a message of one frame is passed on without copying its
  // payload.
  if (data_.empty()) data_ = std::move(f.payload);
  else data_ += f.payload;
  if (!f.fin) return Result::NeedMore;
  open_ = false;
  out.fin = true;
  // Continuation frames carry no type of their own, so the message gets that of its first frame.
  out.opcode = type_;
  out.payload = std::move(data_);
  data_.clear();
  return Result::Message;
}

}  // namespace tv::shell::chromium::ws
