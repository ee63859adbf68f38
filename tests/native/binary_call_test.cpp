// Binary calls of the fast path: byte fields and results as bytes, the same answers and
// errors as the base64 form, and the framing of binary messages both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/shared/src/crypto/wire.h"
#include "shell/hosts/chromium/bridge.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

using shell::chromium::parse_binary_call;
using shell::chromium::socket_binary_reply;
using test::b64;

// Lowest byte first, four bytes in all: 1000 is 0x3E8 and becomes E8 03 00 00. Bits above the 32nd
// would be dropped, which the sizes used here never reach.
std::string le32(std::size_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

// The binary message of a call: head JSON, then each part with its length.
std::string message(const std::string& head, const std::vector<std::string>& parts = {}) {
  // Nothing states how many parts there are, so they can only be found by stepping from length to
  // length until the message ends. The head "{}" with the part "abc" gives 02 00 00 00, the two
  // head bytes, 03 00 00 00, then the three bytes of the part.
  std::string out = le32(head.size()) + head;
  for (const auto& p : parts) out += le32(p.size()) + p;
  return out;
}

// Copies by range rather than from a C string, so zero bytes survive and comparisons cover the
// whole length.
std::string text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// Sends calls through the real binary parser before they reach the dispatcher, so a test covers
// both steps. The tests then set these replies against those of the fixture's text helpers for the
// same arguments.
class BinaryCall : public test::E2eFixture {
 protected:
  // Dispatches a binary call of `cmd` with `payload` (JSON with {"$bytes":n}) and its parts.
  Reply binary(std::string_view cmd, const std::string& payload, const std::vector<std::string>& parts = {}) {
    // The command is quoted here but the payload is pasted in as it is, so callers must pass
    // complete JSON. The id is fixed because the reply is returned directly and never matched by
    // id.
    auto call = parse_binary_call(message(R"({"id":1,"cmd":)" + json::quote(cmd) + R"(,"payload":)" + payload + "}", parts));
    EXPECT_TRUE(call) << (call ? "" : call.error().message);
    // EXPECT_TRUE lets the function go on, so this return keeps the code below from dereferencing
    // a failed result.
    if (!call) return Reply::failure("unparsed");
    EXPECT_TRUE(call->payload.binary);
    // The payload is moved into the dispatcher, so it must not be read from `call` afterwards.
    return dispatcher.call(call->cmd, std::move(call->payload));
  }
  // Unquotes the error when it is a JSON string and otherwise gives the raw JSON, so a mismatch
  // still prints something useful. A successful reply is recorded as a failure, but its text is
  // still returned.
  static std::string error_of(const Reply& r) {
    EXPECT_FALSE(r.ok) << r.json;
    auto doc = json::parse(r.json);
    return doc && doc->root().kind == json::Kind::String ? std::string(doc->root().str) : r.json;
  }
  // `more` is placed straight after the session id, so it must bring its own leading comma, as in
  // `,"tag":"AUD2"`. The 0 is an index: the field takes its value from the first part of the
  // message.
  static std::string bytes_field(const std::string& id, const std::string& key, const std::string& more = "") {
    return R"({"args":{"sessionId":)" + json::quote(id) + more + ",\"" + key + R"(":{"$bytes":0}}})";
  }
};

TEST_F(BinaryCall, ByteCommandsAnswerTheSameErrorsInBothForms) {
  std::string id = keyed("r");
  // This session is generated but never keyed, which makes it a different case from "nope", an id
  // that no session was created under.
  std::string unkeyed = generate("u").id;
  // Every row has to fail. The oversized rows are one byte over 4 MiB (4194305 bytes) and one byte
  // over 8 MiB; the others vary empty input, the case of the tag, short or meaningless wire bytes,
  // and the state of the session.
  struct Case {
    std::string cmd, key, more, bytes;
    std::string session;
  } cases[] = {
      {"e2e_encrypt_video", "jpegB64", "", "", id},
      {"e2e_encrypt_video", "jpegB64", "", std::string(4 * 1024 * 1024 + 1, 'j'), id},
      {"e2e_encrypt_video", "jpegB64", "", "jpeg", unkeyed},
      {"e2e_encrypt_video", "jpegB64", "", "jpeg", "nope"},
      {"e2e_encrypt_clip_image", "imageB64", "", "", id},
      {"e2e_encrypt_clip_image", "imageB64", "", std::string(8 * 1024 * 1024 + 1, 'i'), id},
      {"e2e_encrypt_audio", "pcmB64", R"(,"tag":"AUD2")", "", id},
      {"e2e_encrypt_audio", "pcmB64", R"(,"tag":"aud2")", "pcm", id},
      {"e2e_decrypt_wire", "wireB64", "", std::string(23, 'w'), id},
      {"e2e_decrypt_wire", "wireB64", "", std::string(40, 'w'), id},
      {"e2e_decrypt_wire", "wireB64", "", std::string(40, 'w'), unkeyed},
      {"e2e_decrypt_wire", "wireB64", "", std::string(40, 'w'), "nope"},
  };
  for (const auto& c : cases) {
    // The same JSON as bytes_field builds, except that the byte field holds base64 text. Any
    // difference between the two answers therefore comes from the form of the call.
    std::string text_payload = R"({"args":{"sessionId":)" + json::quote(c.session) + c.more + ",\"" + c.key +
                               "\":" + json::quote(b64(c.bytes)) + "}}";
    // The text form supplies the expected message, so no wording is repeated here. A failure
    // prints the size instead of the bytes, which can run to megabytes.
    EXPECT_EQ(error_of(binary(c.cmd, bytes_field(c.session, c.key, c.more), {c.bytes})), error(c.cmd, text_payload))
        << c.cmd << " " << c.bytes.size();
  }
}

TEST_F(BinaryCall, FramesComeBackAsBytesThatOpenLikeTheBase64Ones) {
  crypto::SecretKey key;
  // keyed also hands out the session key, so the test can open the frames itself without relying
  // on the decrypt command.
  std::string id = keyed("r", &key);
  const std::string jpeg = "\xFF\xD8\xFF picture";
  Reply sealed = binary("e2e_encrypt_video", bytes_field(id, "jpegB64", R"(,"keyframe":false)"), {jpeg});
  ASSERT_TRUE(sealed.ok) << sealed.json;
  // The whole answer is one reference, so the frame has to be in the first part.
  EXPECT_EQ(sealed.json, R"({"$bytes":0})");
  ASSERT_EQ(sealed.parts.size(), 1U);
  // The span only borrows the storage of the part, so `sealed` must stay alive while it is parsed.
  auto opened = wire::parse_tagged(key.bytes(), std::span(reinterpret_cast<const std::uint8_t*>(sealed.parts[0].data()),
                                                          sealed.parts[0].size()));
  ASSERT_TRUE(opened);
  // One zero byte stands before the picture in the plaintext of this call, made with keyframe
  // false. It is built with a count because a "\0" literal would convert to an empty string.
  EXPECT_EQ(text(opened->plaintext), std::string(1, '\0') + jpeg);

  // Commands without byte inputs answer bytes too when called in the binary form.
  Reply input = binary("e2e_encrypt_input", R"({"args":{"sessionId":)" + json::quote(id) + R"(,"eventJson":"{\"Tap\":{}}"}})");
  ASSERT_TRUE(input.ok) << input.json;
  ASSERT_EQ(input.parts.size(), 1U);
  EXPECT_TRUE(wire::parse_tagged(key.bytes(), std::span(reinterpret_cast<const std::uint8_t*>(input.parts[0].data()),
                                                        input.parts[0].size())));

  // Opening: the plaintext is a part, the rest as in the text form.
  auto frame = wire::encrypt_tagged(key.bytes(), 5, wire::kVideo2, 123, std::vector<std::uint8_t>{1, 2, 0});
  ASSERT_TRUE(frame);
  Reply open = binary("e2e_decrypt_wire", bytes_field(id, "wireB64"), {text(*frame)});
  ASSERT_TRUE(open.ok) << open.json;
  EXPECT_EQ(open.json, R"({"tag":"VID2","ptsMs":123,"plainB64":{"$bytes":0}})");
  ASSERT_EQ(open.parts.size(), 1U);
  // The length is given because the plaintext ends in a zero byte, which a plain C string would
  // lose.
  EXPECT_EQ(open.parts[0], std::string("\x01\x02\x00", 3));
  // The same frame through the text form: AQIA is base64 for the bytes 1, 2, 0.
  EXPECT_EQ(ok_json("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(*frame))}})),
            R"({"tag":"VID2","ptsMs":123,"plainB64":"AQIA"})");
  // A binary call may still give a byte field as base64 text.
  Reply mixed = binary("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(*frame))}}));
  ASSERT_TRUE(mixed.ok);
  // at() throws when there is no part, so a missing one fails the test instead of reading out of
  // bounds.
  EXPECT_EQ(mixed.parts.at(0), std::string("\x01\x02\x00", 3));
}

TEST_F(BinaryCall, FileChunksTravelAsBytesWithTheSameAnswersAsBase64) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  std::string dir = (std::filesystem::temp_directory_path() / "telvane-binary-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `dir` holds the real folder name only from here on,
  // and everything that uses it must come later.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  stores.paths->set_app_folders({dir, "", ""});
  // Seven bytes with a zero and 0xFF at the end, which a path that treats the chunk as text would
  // cut or change.
  const std::string chunk("chunk\0\xff", 7);
  // A one-chunk transfer received through each form lands as the same file.
  auto receive = [&](const std::string& transfer, bool as_bytes) {
    // A transfer has to go through begin, chunk and done in this order. Both runs use the same
    // file name and folders and differ in their transfer id and in the form of the chunk.
    EXPECT_EQ(call("file_receive_begin", R"({"args":[)" + json::quote(transfer) + R"(,"in.bin",1,)" +
                                             json::quote(dir + "/t") + "," + json::quote(dir + "/in") + "]}")
                  .json,
              "true");
    // The head stops right before the value of dataB64, so both forms share all the rest. Each
    // branch adds its value and the closing braces.
    const std::string head = R"({"args":{"id":)" + json::quote(transfer) + R"(,"idx":0,"dataB64":)";
    Reply r = as_bytes ? binary("file_receive_chunk", head + R"({"$bytes":0}}})", {chunk})
                       : call("file_receive_chunk", head + json::quote(b64(chunk)) + "}}");
    EXPECT_EQ(r.json, "1");
    auto path = json::parse(call("file_receive_done", R"({"args":{"id":)" + json::quote(transfer) + "}}").json);
    std::ostringstream got;
    // When done gives no path, `got` stays empty and the comparison with the chunk fails, with no
    // null access on the way.
    if (path && path->root().kind == json::Kind::String) got << std::ifstream(std::string(path->root().str)).rdbuf();
    return got.str();
  };
  EXPECT_EQ(receive("5", true), chunk);
  EXPECT_EQ(receive("6", false), chunk);
  // Transfer "9" was never begun, so both forms must fail, and with the same text.
  EXPECT_EQ(error_of(binary("file_receive_chunk", R"({"args":{"id":"9","idx":0,"dataB64":{"$bytes":0}}})", {chunk})),
            error("file_receive_chunk", R"({"args":{"id":"9","idx":0,"dataB64":)" + json::quote(b64(chunk)) + "}}"));

  // A record sealed from bytes comes back as the frame's bytes, and opens to them.
  Reply sealed = binary("file_encrypt_plain", bytes_field(id, "plainB64"), {chunk});
  ASSERT_TRUE(sealed.ok) << sealed.json;
  ASSERT_EQ(sealed.parts.size(), 1U);
  auto opened = wire::parse_tagged(key.bytes(), std::span(reinterpret_cast<const std::uint8_t*>(sealed.parts[0].data()),
                                                          sealed.parts[0].size()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->tag, wire::kFile);
  EXPECT_EQ(text(opened->plaintext), chunk);
  EXPECT_EQ(error_of(binary("file_encrypt_plain", bytes_field("nope", "plainB64"), {chunk})),
            error("file_encrypt_plain", R"({"args":{"sessionId":"nope","plainB64":)" + json::quote(b64(chunk)) + "}}"));
  std::filesystem::remove_all(dir);
}

TEST_F(BinaryCall, BytesOnlyWhereBytesBelongAndOnlyInBinaryCalls) {
  std::string id = keyed("r");
  // Bytes for a text field are refused the way the reader refuses any other wrong type.
  EXPECT_EQ(error_of(binary("e2e_encrypt_clip", R"({"args":{"sessionId":)" + json::quote(id) + R"(,"text":{"$bytes":0}}})",
                            {"x"})),
            "invalid args `args` for command `e2e_encrypt_clip`: invalid type: byte array, expected a string");
  // In a text call the reference is just an object.
  EXPECT_EQ(error("e2e_decrypt_wire", bytes_field(id, "wireB64")),
            "invalid args `args` for command `e2e_decrypt_wire`: invalid type: map, expected a string");
  // Without byte results a binary call answers as usual, with no parts.
  Reply none = binary("greet", R"({"name":"x"})");
  // The raw string needs the x delimiter because the greeting itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(none.json, R"x("hello, x (vorlith M0 ready)")x");
  EXPECT_TRUE(none.parts.empty());
}

TEST(BinaryMessages, MalformedOnesAreAnsweredWhenTheirIdCanBeRead) {
  // The name refers to part 0. Several rows below reuse this head with missing or damaged parts,
  // so only the framing is wrong there.
  const std::string head = R"({"id":4,"cmd":"greet","payload":{"name":{"$bytes":0}}})";
  auto good = parse_binary_call(message(head, {"abc"}));
  ASSERT_TRUE(good);
  const json::Value* name = good->payload.value->find("name");
  // After parsing, the reference is gone from the tree: the field itself carries the bytes of the
  // part and is marked raw.
  ASSERT_TRUE(name && name->raw);
  EXPECT_EQ(name->str, "abc");
  EXPECT_TRUE(good->payload.binary);

  // `id` is what the error must carry so that the caller can still be answered. It is empty where
  // the message ends before a whole head could be read.
  struct Case {
    std::string msg;
    std::optional<std::uint64_t> id;
  } bad[] = {
      {"", std::nullopt},
      {"\x01\x00", std::nullopt},
      {le32(1000) + "{}", std::nullopt},                                  // head longer than the message
      {message(head, {"abc"}) + "\x05\x00\x00", 4},                       // a part's length cut off
      {message(head) + le32(9) + "short", 4},                             // a part longer than what is left
      {message(head), 4},                                                 // a reference to no part
      {message(R"({"id":5,"cmd":"greet","payload":{"n":{"$bytes":-1}}})", {"a"}), 5},
      {message(R"({"id":6,"cmd":{"$bytes":0}})", {"greet"}), 6},          // the name is text, not bytes
      {message(R"({"id":7,"cmd":"greet","payload":)"), 7},
  };
  for (const auto& c : bad) {
    auto r = parse_binary_call(c.msg);
    // Has to be an ASSERT, since error() may only be read from a result that failed.
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().id, c.id) << c.msg;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // detail after it open.
    EXPECT_EQ(r.error().message.rfind("malformed call", 0), 0U) << r.error().message;
  }
}

TEST(BinaryMessages, RepliesCarryTheirPartsAfterTheHead) {
  Reply r = Reply::bytes(std::string("\x00\x01", 2));
  std::string joined;
  // The reply comes as a list of pieces. Joining them checks the bytes sent and leaves the split
  // between pieces free to change.
  for (const auto& p : socket_binary_reply(9, r)) joined += p;
  // The expected value comes from the helper that builds calls, so replies are held to the same
  // framing.
  EXPECT_EQ(joined, message(R"({"id":9,"ok":{"$bytes":0}})", {std::string("\x00\x01", 2)}));
  joined.clear();
  for (const auto& p : socket_binary_reply(10, Reply::failure("no"))) joined += p;
  // A failure is a head alone, with no part lengths after it.
  EXPECT_EQ(joined, message(R"({"id":10,"err":"no"})"));
}

}  // namespace
}  // namespace tv
