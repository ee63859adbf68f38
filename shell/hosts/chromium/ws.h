// The server side of the WebSocket protocol (RFC 6455), without sockets: the
// opening handshake and the frame codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::shell::chromium::ws {

// The client's opening request, once its head is complete.
struct Request {
  std::string method, target, upgrade, connection, key, version, origin;
};

// Parses a request head ending in "\r\n\r\n"; nothing when it is not one.
std::optional<Request> parse_request(std::string_view head);

// Sec-WebSocket-Accept for a client's key.
std::string accept_key(std::string_view key);

// What the server answers: the 101 response, or a refusal with its status line.
struct Handshake {
  bool accepted = false;
  std::string response;
};
// A response that refuses the upgrade with `status` ("403 Forbidden") and closes.
std::string refusal(std::string_view status);
// Accepts only a version-13 upgrade of GET `expected_target` from `expected_origin`.
Handshake answer(const Request& req, std::string_view expected_target, std::string_view expected_origin);

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One complete frame read from the client.
struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::Text;
  std::string payload;  // unmasked
};

enum class ReadStatus { Frame, NeedMore, ProtocolError, TooLarge };

// Reads one client frame from the front of `buf` (consuming it) when complete.
// Client frames must be masked; control frames must be final and at most 125 bytes.
ReadStatus read_frame(std::string& buf, std::size_t max_payload, Frame& out);

// An unmasked server frame.
std::string frame(Opcode opcode, std::string_view payload);
// Just the header of an unmasked server frame of `length` payload bytes.
std::string frame_header(Opcode opcode, std::uint64_t length);

// Joins fragmented data messages; control frames pass through.
class Assembler {
 public:
  explicit Assembler(std::size_t max_message) : max_(max_message) {}
  enum class Result { Message, Control, NeedMore, ProtocolError, TooLarge };
  // Feeds one frame; on Message, `out` holds the whole data message.
  Result add(Frame frame, Frame& out);

 private:
  std::size_t max_;
  bool open_ = false;
  Opcode type_ = Opcode::Text;
  std::string data_;
};

}  // namespace tv::shell::chromium::ws
