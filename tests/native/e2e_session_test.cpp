// The session store through the command surface: key states, counters, roles and limits.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "apps/shared/src/clipboard.h"
#include "apps/shared/src/wire_tags.h"
#include "src/base/hex.h"
#include "src/e2e.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

using test::b64;
using test::be64;

// The first 8 bytes of a frame, read big-endian by be64, hold the role in bit 63 and the channel
// counter below it. A controller's third frame on a channel therefore reads kRole | 2, and the
// controlled side's reads plain 2.
constexpr std::uint64_t kRole = std::uint64_t{1} << 63;
const std::string kPeerHex(64, 'a');

class E2eSession : public test::E2eFixture {};

// Walks a session through its states: waiting after generate, keyed after a derive, spent after a
// failed one. A second generate for the same room hands back the same session only in the waiting
// state.
TEST_F(E2eSession, GenerateReusesAWaitingSessionAndReplacesAnyOther) {
  auto a = generate("room");
  auto b = generate("room");
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.pub_hex, b.pub_hex);
  EXPECT_EQ(a.id.size(), 36U);
  // In the 8-4-4-4-12 text form of a UUID the version digit opens the third group, at index 8 + 1
  // + 4 + 1 = 14.
  EXPECT_EQ(a.id[14], '4');
  EXPECT_EQ(a.pub_hex.size(), 64U);
  EXPECT_EQ(a.pub_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto other = generate("other");
  EXPECT_NE(other.id, a.id);

  // Keyed: a new generate replaces the session, whose id is then gone.
  std::string keyed_id = keyed("room");
  // The helper got the waiting session back from its own generate, so from here on a.id names a
  // keyed session.
  EXPECT_EQ(keyed_id, a.id);
  auto c = generate("room");
  EXPECT_NE(c.id, a.id);
  EXPECT_NE(c.pub_hex, a.pub_hex);
  EXPECT_EQ(error("e2e_encrypt_clip", args(a.id, {{"text", "\"x\""}})), "session not found: " + a.id);
  // The other room is untouched.
  EXPECT_EQ(generate("other").id, other.id);

  // Spent (failed derive): replaced as well; an empty room id is a room like any other.
  auto d = generate("");
  // This peer key has the right length and digits, so it gets as far as the agreement and fails
  // there. That failure uses up the session: the next derive is refused even with a good key.
  EXPECT_EQ(error("e2e_kex_derive", args(d.id, {{"peerPubkeyHex", json::quote(std::string(64, '0'))}})),
            "kex failed: ecdh agreement failed (peer key likely invalid point)");
  EXPECT_EQ(error("e2e_kex_derive", args(d.id, {{"peerPubkeyHex", json::quote(kPeerHex)}})), "kex already derived");
  auto e = generate("");
  EXPECT_NE(e.id, d.id);
  // The same peer key that was just refused works on the new session, so the refusal came from the
  // state of the old session and not from the key.
  EXPECT_EQ(ok_json("e2e_kex_derive", args(e.id, {{"peerPubkeyHex", json::quote(kPeerHex)}})), "null");
}

TEST_F(E2eSession, DeriveChecksTheHexBeforeTheSession) {
  auto g = generate("r");
  // Length is counted in bytes and checked before the digits: 62 letters plus the two bytes of "é"
  // make 64, so that case fails on a digit. The "+" case guards against a number parser that would
  // accept a sign.
  struct Case {
    std::string hex;
    const char* error;
  } cases[] = {
      {std::string(63, 'a'), "invalid hex: expected 64 chars, got 63"},
      {std::string(65, 'a'), "invalid hex: expected 64 chars, got 65"},
      {"", "invalid hex: expected 64 chars, got 0"},
      {std::string(63, 'a') + "g", "invalid hex: non-hex char"},
      {"+" + std::string(63, 'a'), "invalid hex: non-hex char"},
      {std::string(62, 'a') + "\xC3\xA9", "invalid hex: non-hex char"},
  };
  // The session id does not exist, so a store lookup made before the hex check would show up here
  // as "session not found".
  for (const auto& c : cases) {
    EXPECT_EQ(error("e2e_kex_derive", args("no-such-session", {{"peerPubkeyHex", json::quote(c.hex)}})), c.error);
  }
  EXPECT_EQ(error("e2e_kex_derive", args("nope", {{"peerPubkeyHex", json::quote(kPeerHex)}})), "session not found: nope");
  // Upper-case digits are accepted, and the session is still waiting after the refusals.
  auto peer = kex::LocalKeyPair::generate();
  std::string upper = hex::encode(peer->public_key());
  // std::toupper takes an int that must fit an unsigned char (or be EOF), hence the cast before
  // the call.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ok_json("e2e_kex_derive", args(g.id, {{"peerPubkeyHex", json::quote(upper)}})), "null");
}

// A derive on a keyed session answers like a success but changes nothing, even for a different
// peer key. The answer alone cannot show which key is in use, so the test seals a clip and opens
// it with the first key.
TEST_F(E2eSession, SecondDeriveKeepsTheFirstKey) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  auto other = kex::LocalKeyPair::generate();
  EXPECT_EQ(ok_json("e2e_kex_derive", args(id, {{"peerPubkeyHex", json::quote(hex::encode(other->public_key()))}})),
            "null");
  auto f = frame("e2e_encrypt_clip", args(id, {{"text", "\"still\""}}));
  auto opened = wire::parse_tagged(key.bytes(), f);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->plaintext, clip::build_text_record("still"));
}

// Runs each call against a waiting session and against an unknown id; the two must stay
// distinguishable by their error text.
TEST_F(E2eSession, EverySealingCommandNeedsTheKey) {
  auto g = generate("r");
  // The arguments are well formed, so that the missing key is the only reason to refuse. "AQID" is
  // base64 for the bytes 1, 2, 3, and 40 bytes is the size of a frame around an empty plaintext.
  const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> cases[] = {
      {"e2e_encrypt_chat", {{"text", "\"hi\""}, {"tsMs", "1"}}},
      {"e2e_encrypt_input", {{"eventJson", json::quote(R"({"k":1})")}}},
      {"e2e_encrypt_clip", {{"text", "\"x\""}}},
      {"e2e_encrypt_clip_image", {{"imageB64", "\"AQID\""}}},
      {"e2e_encrypt_audio", {{"tag", "\"AUDO\""}, {"pcmB64", "\"AQID\""}}},
      {"e2e_encrypt_video", {{"jpegB64", "\"AQID\""}}},
      {"e2e_decrypt_wire", {{"wireB64", json::quote(test::b64_of_size(40))}}},
  };
  for (const auto& [name, extra] : cases) {
    EXPECT_EQ(error(name, args(g.id, extra)), "kex not yet derived (call e2e_kex_derive first)") << name;
    EXPECT_EQ(error(name, args("missing", extra)), "session not found: missing") << name;
  }
  // File and SSH records are sealed by direct C++ calls on the store instead of named commands,
  // and must report the same errors.
  std::vector<std::uint8_t> rec{1, 2};
  EXPECT_EQ(to_string(encrypt_file_record(*stores.sessions, g.id, rec).error()),
            "kex not yet derived (call e2e_kex_derive first)");
  EXPECT_EQ(to_string(encrypt_ssh_record(*stores.sessions, "gone", wire::kSshData, rec).error()), "session not found: gone");
}

// Reads the counter back out of sealed frames to show which commands share one and which have
// their own. The expected values depend on the order of the calls, so a call added in the middle
// shifts the later ones on its channel.
TEST_F(E2eSession, OneCounterPerChannelWithTheSharedOnes) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  // A frame too short to hold a counter gives all ones, that is kRole | (2^63 - 1), which matches
  // none of the values expected below.
  auto seq = [&](std::vector<std::uint8_t> f) { return f.size() >= 8 ? be64(f) : ~0ULL; };
  auto chat = [&] { return seq(frame("e2e_encrypt_chat", args(id, {{"text", "\"hi\""}, {"tsMs", "5"}}))); };
  auto clip = [&] { return seq(frame("e2e_encrypt_clip", args(id, {{"text", "\"x\""}}))); };
  auto image = [&] { return seq(frame("e2e_encrypt_clip_image", args(id, {{"imageB64", "\"AQID\""}}))); };
  auto audio = [&](const char* tag) {
    return seq(frame("e2e_encrypt_audio", args(id, {{"tag", json::quote(tag)}, {"pcmB64", "\"AQID\""}})));
  };
  auto video = [&] { return seq(frame("e2e_encrypt_video", args(id, {{"jpegB64", "\"AQID\""}}))); };
  auto input = [&] { return seq(frame("e2e_encrypt_input", args(id, {{"eventJson", json::quote(R"({"k":1})")}}))); };
  std::vector<std::uint8_t> rec{9};
  // The record functions return base64 text, so it has to be decoded before the counter can be
  // read. On an error the buffer stays empty and the result is the same all-ones value.
  auto decode = [](const E2eResult<std::string>& r) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(r);
    if (r) base64::decode(*r, out, nullptr);
    return out.size() >= 8 ? be64(out) : ~0ULL;
  };
  auto file = [&] { return decode(encrypt_file_record(*stores.sessions, id, rec)); };
  auto ssh = [&](const wire::Tag& t) { return decode(encrypt_ssh_record(*stores.sessions, id, t, rec)); };

  EXPECT_EQ(chat(), kRole | 0);
  EXPECT_EQ(chat(), kRole | 1);
  // Clip starts at 0 although chat has already used 0 under the same key. The frames still differ
  // in their leading bytes, because the tag follows the counter at bytes 8 to 11.
  EXPECT_EQ(clip(), kRole | 0);
  EXPECT_EQ(image(), kRole | 1);  // text and image share clip_seq
  EXPECT_EQ(clip(), kRole | 2);
  EXPECT_EQ(audio("AUD2"), kRole | 0);
  // Both audio tags draw on one counter, so changing the tag does not start again at 0.
  EXPECT_EQ(audio("AUDO"), kRole | 1);
  EXPECT_EQ(video(), kRole | 0);
  EXPECT_EQ(input(), kRole | 0);
  EXPECT_EQ(file(), kRole | 0);
  EXPECT_EQ(file(), kRole | 1);
  EXPECT_EQ(ssh(wire::kSshConnect), kRole | 0);
  EXPECT_EQ(ssh(wire::kSshData), kRole | 1);
  // The three SSH tags share one counter too: connect took 0, data 1 and end 2.
  EXPECT_EQ(ssh(wire::kSshEnd), kRole | 2);
  // Chat goes on at 2 after all the frames in between, so no other channel moved its counter.
  EXPECT_EQ(chat(), kRole | 2);

  // The controlled side clears bit 63; counters carry on.
  EXPECT_EQ(ok_json("e2e_set_role", args(id, {{"role", "\"controlled\""}})), "null");
  EXPECT_EQ(video(), 1U);
  EXPECT_EQ(ok_json("e2e_set_role", args(id, {{"role", "\"controller\""}})), "null");
  // The first video frame already used kRole | 0 with this key. Had the role switches restarted
  // the counter, this frame would repeat that value.
  EXPECT_EQ(video(), kRole | 2);

  // A frame of another tag under the SSH counter would repeat a nonce: refused.
  auto bad = encrypt_ssh_record(*stores.sessions, id, wire::kFile, rec);
  // The SSH counter stands at 3 here and the file counter at 2. A file-tagged frame sealed with 3
  // would later be matched by the file channel's own frame 3, with the same tag, counter and key.
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "crypto: ssh tag must be SSHC, SSHD or SSHE");
  // Connect, data and end used 0 to 2, so a 3 here shows that the refused call consumed no counter
  // value.
  EXPECT_EQ(ssh(wire::kSshData), kRole | 3);

  // Every frame opens under the peer's key with the tag in both places.
  auto f = frame("e2e_encrypt_audio", args(id, {{"tag", "\"AUD2\""}, {"pcmB64", "\"AQID\""}}));
  auto opened = wire::parse_tagged(key.bytes(), f);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->tag, wire::kAudio2);
  // Bytes 8 to 11 of the frame carry the tag in the clear, and it must agree with the tag reported
  // by the reader.
  EXPECT_EQ(wire::tag_text(opened->tag), std::string(reinterpret_cast<const char*>(f.data() + 8), 4));
  EXPECT_EQ(opened->plaintext, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(E2eSession, RolesAndTheInputRule) {
  std::string id = keyed("r");
  // Role names are matched exactly, including case, and an empty name is not taken as a default.
  EXPECT_EQ(error("e2e_set_role", args(id, {{"role", "\"Controller\""}})), "crypto: role must be controller or controlled");
  EXPECT_EQ(error("e2e_set_role", args(id, {{"role", "\"\""}})), "crypto: role must be controller or controlled");
  EXPECT_EQ(error("e2e_set_role", args("nope", {{"role", "\"controlled\""}})), "session not found: nope");
  // The role can be set before the key exists.
  auto waiting = generate("w");
  EXPECT_EQ(ok_json("e2e_set_role", args(waiting.id, {{"role", "\"controlled\""}})), "null");

  // One payload serves both attempts below, so the role is the only thing that differs between the
  // refusal and the success.
  auto input = args(id, {{"eventJson", json::quote(R"({"Key":{"code":"KeyA"}})")}});
  EXPECT_EQ(ok_json("e2e_set_role", args(id, {{"role", "\"controlled\""}})), "null");
  EXPECT_EQ(error("e2e_encrypt_input", input), "crypto: INPT only allowed from controller role");
  EXPECT_EQ(ok_json("e2e_set_role", args(id, {{"role", "\"controller\""}})), "null");
  auto f = frame("e2e_encrypt_input", input);
  ASSERT_GE(f.size(), 8U);
  // The counter is taken before the role is checked, so a refused event leaves a gap. A skipped
  // value is harmless to the nonce rule, which only forbids using a value twice.
  EXPECT_EQ(be64(f), kRole | 1);  // the refused frame used counter value 0
}

TEST_F(E2eSession, InputEventsAreCheckedAndSealedAsPassed) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  struct Case {
    const char* event;
    const char* error;
  } bad[] = {
      {"[]", "crypto: input event must be a JSON object"},
      {"\"x\"", "crypto: input event must be a JSON object"},
      {"{", "crypto: EOF while parsing an object at line 1 column 1"},
      {"{\"a\":}", "crypto: expected value at line 1 column 6"},
      {"{}\n x", "crypto: trailing characters at line 2 column 2"},
  };
  for (const auto& c : bad) EXPECT_EQ(error("e2e_encrypt_input", args(id, {{"eventJson", json::quote(c.event)}})), c.error);
  // Refused before the lock: the counter did not move.
  const std::string event = "{ \"Text\" : {\"s\":\"h\xC3\xA9llo \xE4\xB8\x96\"} }";
  auto f = frame("e2e_encrypt_input", args(id, {{"eventJson", json::quote(event)}}));
  ASSERT_GE(f.size(), 8U);
  // Unlike a refusal for the wrong role, which costs a counter value, the five malformed events
  // cost none.
  EXPECT_EQ(be64(f), kRole | 0);
  auto opened = wire::parse_tagged(key.bytes(), f);
  ASSERT_TRUE(opened);
  // The event has odd spacing and raw UTF-8 on purpose: parsing it and writing it out again would
  // change the bytes, while the sealed text must equal the input exactly.
  EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), event);
  EXPECT_EQ(opened->tag, wire::kInput);
}

TEST_F(E2eSession, ChatIsCutOnACharacterBoundary) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  // Seals one message, opens it with the peer's key and returns the text that arrived. The
  // timestamp travels twice, in the frame header and in the JSON body, and both copies are
  // checked.
  auto chat_text = [&](const std::string& text, std::uint64_t ts) {
    auto f = frame("e2e_encrypt_chat", args(id, {{"text", json::quote(text)}, {"tsMs", std::to_string(ts)}}));
    auto opened = wire::parse_tagged(key.bytes(), f);
    EXPECT_TRUE(opened);
    if (!opened) return std::string();
    EXPECT_EQ(opened->header, ts);
    auto doc = json::parse(std::string(opened->plaintext.begin(), opened->plaintext.end()));
    EXPECT_TRUE(doc);
    EXPECT_EQ(doc->root().find("ts")->u, ts);
    return std::string(doc->root().find("text")->str);
  };
  // Overlong chat is shortened without an error. The timestamp is 2^64 - 1, which a double cannot
  // hold exactly, so it also shows that the value stays an integer all the way through.
  EXPECT_EQ(chat_text(std::string(10000, 'a'), 18446744073709551615ULL), std::string(8192, 'a'));
  // Exactly 8192 bytes is within the limit and nothing is cut.
  EXPECT_EQ(chat_text(std::string(8192, 'b'), 1), std::string(8192, 'b'));
  // Byte 8192 falls inside "é" (bytes 8191-8192): the cut comes before it.
  EXPECT_EQ(chat_text(std::string(8191, 'c') + "\xC3\xA9" + "tail", 2), std::string(8191, 'c'));
  // One byte earlier "é" fills bytes 8190 and 8191, so it fits whole and only "tail" is dropped.
  EXPECT_EQ(chat_text(std::string(8190, 'd') + "\xC3\xA9" + "tail", 3), std::string(8190, 'd') + "\xC3\xA9");
  // Empty chat text is sealed, whereas empty clip text is refused.
  EXPECT_EQ(chat_text("", 4), "");
}

TEST_F(E2eSession, ClipTextTrimming) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  // Blank means Unicode white space, not just ASCII: the last two entries use the ideographic
  // space U+3000, the no-break space U+00A0 and the line separator U+2028.
  for (const char* blank : {"", "  \n", "\t\r\n", "\xE3\x80\x80", "\xC2\xA0 \xE2\x80\xA8"}) {
    EXPECT_EQ(error("e2e_encrypt_clip", args(id, {{"text", json::quote(blank)}})), "crypto: clip text cannot be empty");
  }
  auto f = frame("e2e_encrypt_clip", args(id, {{"text", json::quote(" a ")}}));
  auto opened = wire::parse_tagged(key.bytes(), f);
  ASSERT_TRUE(opened);
  // Trimming only decides whether the text is blank; what gets sealed keeps its outer spaces. The
  // leading 0x01 marks a text record, where an image record starts with 0x02.
  EXPECT_EQ(opened->plaintext, (std::vector<std::uint8_t>{0x01, ' ', 'a', ' '}));
  // Zero-width space is not white space.
  EXPECT_TRUE(call("e2e_encrypt_clip", args(id, {{"text", json::quote("\xE2\x80\x8B")}})).ok);
}

// The limits are inclusive and apply to the decoded bytes, not to the longer base64 text: exactly
// 4 MiB of video and 8 MiB of image pass, and one byte more is refused.
TEST_F(E2eSession, SizeLimitsOfImagesAndVideo) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  constexpr std::size_t kFour = 4 * 1024 * 1024, kEight = 8 * 1024 * 1024;
  auto video = [&](std::size_t n) { return args(id, {{"jpegB64", json::quote(test::b64_of_size(n))}}); };
  auto image = [&](std::size_t n) { return args(id, {{"imageB64", json::quote(test::b64_of_size(n))}}); };
  auto f = frame("e2e_encrypt_video", video(kFour));
  // One byte for the keyframe flag goes in front of the jpeg, and the frame itself adds 40 bytes.
  EXPECT_EQ(f.size(), kFour + 1 + 40);
  auto opened = wire::parse_tagged(key.bytes(), f);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->plaintext[0], 1);  // keyframe absent: true
  // The flag shifts the jpeg by one, so its last byte sits at index kFour and not kFour - 1.
  // Finding the fill byte there shows that the tail was not cut off.
  EXPECT_EQ(opened->plaintext[kFour], 0xAB);
  EXPECT_EQ(error("e2e_encrypt_video", video(kFour + 1)), "crypto: video frame too large (>4MB)");
  EXPECT_EQ(error("e2e_encrypt_video", video(0)), "crypto: video jpeg empty");

  auto g = frame("e2e_encrypt_clip_image", image(kEight));
  // The record prefix is 5 bytes, the type byte 0x02 and the four characters "PNG ", plus the 40
  // bytes of the frame.
  EXPECT_EQ(g.size(), kEight + 5 + 40);
  auto img = wire::parse_tagged(key.bytes(), g);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::string(img->plaintext.begin(), img->plaintext.begin() + 5), "\x02PNG ");
  EXPECT_EQ(error("e2e_encrypt_clip_image", image(kEight + 1)), "crypto: clip image too large (>8MB); use file transfer");
  EXPECT_EQ(error("e2e_encrypt_clip_image", image(0)), "crypto: clip image empty");

  auto key_false = frame("e2e_encrypt_video", args(id, {{"jpegB64", "\"AQID\""}, {"keyframe", "false"}}));
  auto kf = wire::parse_tagged(key.bytes(), key_false);
  ASSERT_TRUE(kf);
  EXPECT_EQ(kf->plaintext, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  // Leaving keyframe out means true, but an explicit null is a type error and does not select the
  // default.
  EXPECT_EQ(error("e2e_encrypt_video", args(id, {{"jpegB64", "\"AQID\""}, {"keyframe", "null"}})),
            "invalid args `args` for command `e2e_encrypt_video`: invalid type: null, expected a boolean");
  // Array form, with the defaulted last field left out.
  EXPECT_TRUE(call("e2e_encrypt_video", R"({"args":[)" + json::quote(id) + R"(,"AQID"]})").ok);
}

TEST_F(E2eSession, ByteFieldsAndAudioChecks) {
  std::string id = keyed("r");
  // Decoding is strict. The entries are a trailing newline, missing padding, the URL-safe
  // alphabet, a character after the padding and a leading space; a lenient decoder would let some
  // of them through.
  for (const char* text : {"AQID\n", "AQI", "AQ-_", "AQI=x", " AQID"}) {
    EXPECT_EQ(error("e2e_encrypt_video", args(id, {{"jpegB64", json::quote(text)}})), "invalid base64") << text;
    EXPECT_EQ(error("e2e_encrypt_clip_image", args(id, {{"imageB64", json::quote(text)}})), "invalid base64");
    EXPECT_EQ(error("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(text)}})), "invalid base64");
  }
  // The pcm is decoded first, then the tag is checked, then emptiness.
  EXPECT_EQ(error("e2e_encrypt_audio", args(id, {{"tag", "\"aud2\""}, {"pcmB64", "\"!\""}})), "invalid base64");
  EXPECT_EQ(error("e2e_encrypt_audio", args(id, {{"tag", "\"aud2\""}, {"pcmB64", "\"\""}})), "crypto: tag must be AUD2 or AUDO");
  EXPECT_EQ(error("e2e_encrypt_audio", args(id, {{"tag", "\"AUD2\""}, {"pcmB64", "\"\""}})), "crypto: audio pcm empty");
  EXPECT_EQ(error("e2e_kex_generate", R"({"roomId":"r"})"),
            "invalid args `args` for command `e2e_kex_generate`: command e2e_kex_generate missing required key args");
  EXPECT_EQ(error("e2e_kex_generate", R"({"args":{}})"),
            "invalid args `args` for command `e2e_kex_generate`: missing field `roomId`");
  // Arguments may also be given as an array in field order, so an empty array is reported as too
  // short instead of as a missing field.
  EXPECT_EQ(error("e2e_kex_generate", R"({"args":[]})"),
            "invalid args `args` for command `e2e_kex_generate`: invalid length 0, expected struct KexGenArgs with 1 element");
}

TEST_F(E2eSession, DecryptOpensFramesOfAnyTag) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  auto decrypt = [&](std::span<const std::uint8_t> f) {
    return call("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(f))}}));
  };
  // The peer's frames (the controlled role: bit 63 clear), including tags this side never seals.
  const std::string message = wire::chat_message("hi", 77);
  auto chat = wire::encrypt_tagged(key.bytes(), 0, wire::kChat, 77,
                                   std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  EXPECT_EQ(decrypt(*chat).json, R"({"tag":"CHAT","ptsMs":77,"plainB64":")" + b64(R"({"text":"hi","ts":77})") + "\"}");
  auto peer = wire::encrypt_tagged(key.bytes(), 5, wire::kVideo2, 123, std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(decrypt(*peer).json, R"({"tag":"VID2","ptsMs":123,"plainB64":"AQI="})");
  // A tag that is not valid UTF-8, here because of 0xFF and 0x80, is reported as the lower-case
  // hex of its four bytes.
  auto odd = wire::encrypt_tagged(key.bytes(), 5, wire::Tag{0xFF, 'A', 0x00, 0x80}, 0, {});
  EXPECT_EQ(decrypt(*odd).json, R"({"tag":"ff410080","ptsMs":0,"plainB64":""})");
  // A zero byte and a quote are still valid text, so this tag stays a string and relies on JSON
  // escaping instead of the hex form.
  auto nul = wire::encrypt_tagged(key.bytes(), 5, wire::Tag{'A', 0, '"', 'B'}, 0, {});
  EXPECT_EQ(decrypt(*nul).json, R"({"tag":"A\u0000\"B","ptsMs":0,"plainB64":""})");
  // Opening twice gives the same answer; failures name the reader's text.
  EXPECT_EQ(decrypt(*peer).json, R"({"tag":"VID2","ptsMs":123,"plainB64":"AQI="})");
  std::vector<std::uint8_t> short_frame(23, 1);
  EXPECT_EQ(error("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(short_frame))}})), "crypto: wire too short");
  auto tampered = *peer;
  // Flips a single bit in a copy of a frame that has just opened, so the changed bit is the only
  // possible cause of the failure.
  tampered.back() ^= 1;
  EXPECT_EQ(error("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(tampered))}})),
            "crypto: decrypt: decrypt failed (auth tag mismatch or tampered)");
}

// Both sides seal with the same key, so a frame sent back to its sender would pass authentication.
// Bit 63 tells the directions apart, and a frame bearing this side's own bit gets the same error
// text as a forged one.
TEST_F(E2eSession, FramesCarryingThisSidesOwnRoleAreRefusedLikeForgedOnes) {
  const std::string forged = "crypto: decrypt: decrypt failed (auth tag mismatch or tampered)";
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  auto decrypt = [&](std::span<const std::uint8_t> f) {
    return call("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(f))}}));
  };
  const std::vector<std::uint8_t> plain{7};
  // The role goes to controlled and back on one session, to show that the check follows the
  // current role and not the one the session started with.
  struct Case {
    std::string_view role;
    std::uint64_t own_bit;
  } cases[] = {{"controller", kRole}, {"controlled", 0}, {"controller", kRole}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    ASSERT_EQ(ok_json("e2e_set_role", args(id, {{"role", json::quote(c.role)}})), "null");
    // What this side sealed, fed back to it: refused, whatever the tag or counter.
    auto reflected = frame("e2e_encrypt_clip", args(id, {{"text", "\"copy\""}}));
    EXPECT_EQ(be64(reflected) & kRole, c.own_bit);
    EXPECT_EQ(error("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(reflected))}})), forged);
    // The last value, kRole - 1, has all 63 counter bits set and the role bit clear, so the
    // largest counter cannot be mistaken for a role.
    for (std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{5}, kRole - 1}) {
      // Sealing directly with the right key gives a genuine frame with a chosen counter and leaves
      // the session's counters alone. Only the role bit can be the reason for the refusal.
      auto own = wire::encrypt_tagged(key.bytes(), c.own_bit | counter, wire::kVideo2, 1, plain);
      EXPECT_EQ(error("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(*own))}})), forged);
      // The other role's frame of the same shape opens.
      auto theirs = wire::encrypt_tagged(key.bytes(), (c.own_bit ^ kRole) | counter, wire::kVideo2, 1, plain);
      // XOR with kRole turns either side's bit into the other's, so the two frames differ in role
      // but not in counter, tag or plaintext.
      EXPECT_TRUE(decrypt(*theirs).ok) << counter;
    }
  }
  // A short frame is still "wire too short", whatever its first byte says.
  std::vector<std::uint8_t> short_frame(23, 0x80);
  // The first byte 0x80 sets bit 63, which is this side's own role after the loop. The length
  // error must still win, so length is checked before role.
  EXPECT_EQ(error("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(short_frame))}})), "crypto: wire too short");
}

TEST_F(E2eSession, CounterOverflowLeavesTheCounterAtItsMaximum) {
  // Bits 0 to 62 of the nonce carry the counter: its largest value is 2^63 - 1, and counter
  // 2^63 would seal under counter 0's nonce.
  constexpr std::uint64_t kLast = (std::uint64_t{1} << 63) - 1;
  std::string id = keyed("r");
  // The wording differs by channel and is matched exactly: the chat counter is called send_seq,
  // and audio and video do not mention resetting the session.
  const std::pair<Channel, std::string> channels[] = {
      {Channel::Chat, "crypto: send_seq overflow (reset session)"},
      {Channel::Input, "crypto: input_seq overflow (reset session)"},
      {Channel::Clip, "crypto: clip_seq overflow (reset session)"},
      {Channel::Audio, "crypto: audio_seq overflow"},
      {Channel::Video, "crypto: video_seq overflow"},
      {Channel::File, "crypto: file_seq overflow (reset session)"},
      {Channel::Ssh, "crypto: ssh_seq overflow (reset session)"},
  };
  std::vector<std::uint8_t> rec{1};
  for (const auto& [ch, text] : channels) {
    // Sets the counter directly in the store, since sealing 2^63 - 1 frames to get there is out of
    // the question.
    ASSERT_TRUE(stores.sessions->TEST_with_session(id, [ch = ch](PeerSession& s) {
      s.seq[static_cast<std::size_t>(ch)] = kLast;
    }));
    std::string got;
    switch (ch) {
      case Channel::Chat: got = error("e2e_encrypt_chat", args(id, {{"text", "\"a\""}, {"tsMs", "1"}})); break;
      case Channel::Input: got = error("e2e_encrypt_input", args(id, {{"eventJson", "\"{}\""}})); break;
      case Channel::Clip: got = error("e2e_encrypt_clip", args(id, {{"text", "\"a\""}})); break;
      case Channel::Audio: got = error("e2e_encrypt_audio", args(id, {{"tag", "\"AUDO\""}, {"pcmB64", "\"AQ==\""}})); break;
      case Channel::Video: got = error("e2e_encrypt_video", args(id, {{"jpegB64", "\"AQ==\""}})); break;
      case Channel::File: got = to_string(encrypt_file_record(*stores.sessions, id, rec).error()); break;
      case Channel::Ssh: got = to_string(encrypt_ssh_record(*stores.sessions, id, wire::kSshData, rec).error()); break;
    }
    EXPECT_EQ(got, text);
    std::uint64_t after = 0;
    stores.sessions->TEST_with_session(id, [&](PeerSession& s) { after = s.seq[static_cast<std::size_t>(ch)]; });
    // The refusal must not advance or wrap the counter. If it did, a later call could succeed and
    // seal under a value that was already used.
    EXPECT_EQ(after, kLast);
  }
  // The value below it is the last one sealed.
  ASSERT_TRUE(stores.sessions->TEST_with_session(id, [](PeerSession& s) {
    s.seq[static_cast<std::size_t>(Channel::Chat)] = kLast - 1;
  }));
  auto last = frame("e2e_encrypt_chat", args(id, {{"text", "\"a\""}, {"tsMs", "1"}}));
  ASSERT_GE(last.size(), 8U);
  // With the counter at kLast - 1 the frame is sealed and the counter moves to kLast, where the
  // next call is refused. So kLast marks exhaustion and never appears in a frame.
  EXPECT_EQ(be64(last), (std::uint64_t{1} << 63) | (kLast - 1));
  EXPECT_EQ(error("e2e_encrypt_chat", args(id, {{"text", "\"a\""}, {"tsMs", "1"}})), "crypto: send_seq overflow (reset session)");
}

TEST_F(E2eSession, PoisonedStoreAnswersEveryCall) {
  std::string id = keyed("r");
  // From here on even calls with good arguments must answer with the lock error. The id is fetched
  // beforehand because generating and deriving would fail as well.
  stores.sessions->TEST_poison();
  const std::pair<const char*, std::string> cases[] = {
      {"e2e_kex_generate", R"({"args":{"roomId":"r"}})"},
      {"e2e_kex_derive", args(id, {{"peerPubkeyHex", json::quote(kPeerHex)}})},
      {"e2e_set_role", args(id, {{"role", "\"controlled\""}})},
      {"e2e_encrypt_chat", args(id, {{"text", "\"a\""}, {"tsMs", "1"}})},
      {"e2e_encrypt_video", args(id, {{"jpegB64", "\"AQ==\""}})},
      {"e2e_decrypt_wire", args(id, {{"wireB64", json::quote(test::b64_of_size(40))}})},
      {"get_bandwidth_stats", R"({"sessionId":)" + json::quote(id) + "}"},
  };
  for (const auto& [name, payload] : cases) EXPECT_EQ(error(name, payload), "internal lock poisoned") << name;
  std::vector<std::uint8_t> rec{1};
  EXPECT_EQ(to_string(encrypt_file_record(*stores.sessions, id, rec).error()), "internal lock poisoned");
}

// Only sealed video adds to the figures; the other channels and all decrypting leave them alone.
TEST_F(E2eSession, BandwidthCountsOnlyVideo) {
  crypto::SecretKey key;
  std::string id = keyed("r", &key);
  auto stats = [&] {
    auto doc = json::parse(ok_json("get_bandwidth_stats", R"({"sessionId":)" + json::quote(id) + "}"));
    return doc;
  };
  auto fresh = stats();
  ASSERT_TRUE(fresh);
  const auto& r = fresh->root();
  // Compares the keys as an ordered list, so reordering the fields of the reply fails here even if
  // every value is right.
  EXPECT_EQ(r.keys, (std::vector<std::string_view>{"sentBytes", "receivedBytes", "totalBytes", "sentMb", "receivedMb",
                                                    "totalMb", "mbPerMinute", "elapsedSeconds"}));
  EXPECT_EQ(r.find("sentBytes")->u, 0U);
  EXPECT_EQ(r.find("mbPerMinute")->f, 0.0);
  EXPECT_LT(r.find("elapsedSeconds")->f, 30.0);

  std::vector<std::uint8_t> rec{1, 2, 3};
  ok_json("e2e_encrypt_chat", args(id, {{"text", "\"a\""}, {"tsMs", "1"}}));
  ok_json("e2e_encrypt_clip", args(id, {{"text", "\"a\""}}));
  ok_json("e2e_encrypt_audio", args(id, {{"tag", "\"AUDO\""}, {"pcmB64", "\"AQ==\""}}));
  ok_json("e2e_encrypt_input", args(id, {{"eventJson", "\"{}\""}}));
  ASSERT_TRUE(encrypt_file_record(*stores.sessions, id, rec));
  ASSERT_TRUE(encrypt_ssh_record(*stores.sessions, id, wire::kSshData, rec));
  // Chat, clip, audio, input, file and SSH have each sealed one record by now, and the count is
  // still 0.
  EXPECT_EQ(stats()->root().find("sentBytes")->u, 0U);

  frame("e2e_encrypt_video", args(id, {{"jpegB64", json::quote(test::b64_of_size(1048576))}}));
  // Opening the peer's frames counts nothing.
  auto peer = wire::encrypt_tagged(key.bytes(), 0, wire::kVideo, 1, std::vector<std::uint8_t>(1000, 1));
  for (int i = 0; i < 3; ++i) ok_json("e2e_decrypt_wire", args(id, {{"wireB64", json::quote(b64(*peer))}}));
  auto after = stats();
  // The whole frame is counted, not just the jpeg: 1048576 + 1 flag byte + 40 = 1048617.
  EXPECT_EQ(after->root().find("sentBytes")->u, 1048617U);
  // Three opened frames of 1000 plaintext bytes would show here. The megabyte figure below could
  // not reveal them, as about 0.003 rounds to 0.0.
  EXPECT_EQ(after->root().find("receivedBytes")->u, 0U);
  EXPECT_EQ(after->root().find("totalBytes")->u, 1048617U);
  EXPECT_EQ(after->root().find("sentMb")->f, 1.0);
  EXPECT_EQ(after->root().find("receivedMb")->f, 0.0);

  // This command takes sessionId at the top level of the payload, so wrapping it in args as the
  // e2e commands do counts as a missing key.
  EXPECT_EQ(error("get_bandwidth_stats", R"({"args":{"sessionId":)" + json::quote(id) + "}}"),
            "invalid args `sessionId` for command `get_bandwidth_stats`: command get_bandwidth_stats missing required "
            "key sessionId");
  EXPECT_EQ(error("get_bandwidth_stats", R"({"sessionId":"x"})"), "session not found: x");
}

// Needs no session or clock, because the elapsed time is passed in and each figure can be
// predicted exactly.
TEST(Bandwidth, FiguresAndRounding) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // In the last case kMax + 5 would wrap around to 4; the total stays at the maximum instead. The
  // megabytes are 2^64 / 2^20 = 2^44 = 17592186044416, and 60 times that is the rate for one
  // second.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    // Figures are rounded to one decimal, but the rate comes from the unrounded values: 0.25 MiB
    // in 1.25 s is 0.25 * 60 / 1.25 = 12.0, while the rounded 0.3 and 1.3 would give 13.8.
    // Likewise 0.99 s prints as 1.0 but still counts as under a second.
    std::uint64_t sent, received;
    double elapsed;
    const char* json;
  } cases[] = {
      {0, 0, 0.04, R"({"sentBytes":0,"receivedBytes":0,"totalBytes":0,"sentMb":0.0,"receivedMb":0.0,"totalMb":0.0,"mbPerMinute":0.0,"elapsedSeconds":0.0})"},
      {10 * kMiB, 0, 60.0, R"({"sentBytes":10485760,"receivedBytes":0,"totalBytes":10485760,"sentMb":10.0,"receivedMb":0.0,"totalMb":10.0,"mbPerMinute":10.0,"elapsedSeconds":60.0})"},
      // 2^18 bytes is 0.25 MiB: the half rounds away from zero.
      {262144, 0, 1.25, R"({"sentBytes":262144,"receivedBytes":0,"totalBytes":262144,"sentMb":0.3,"receivedMb":0.0,"totalMb":0.3,"mbPerMinute":12.0,"elapsedSeconds":1.3})"},
      // Under a second the rate is 0 even with bytes sent.
      {kMiB, 0, 0.99, R"({"sentBytes":1048576,"receivedBytes":0,"totalBytes":1048576,"sentMb":1.0,"receivedMb":0.0,"totalMb":1.0,"mbPerMinute":0.0,"elapsedSeconds":1.0})"},
      {kMax, 5, 1.0, R"({"sentBytes":18446744073709551615,"receivedBytes":5,"totalBytes":18446744073709551615,"sentMb":17592186044416.0,"receivedMb":0.0,"totalMb":17592186044416.0,"mbPerMinute":1055531162664960.0,"elapsedSeconds":1.0})"},
  };
  // Comparing the full text also fixes the number format: byte counts are integers, and
  // whole-number floats keep their ".0".
  for (const auto& c : cases) EXPECT_EQ(to_json(bandwidth_stats(c.sent, c.received, c.elapsed)), c.json);
}

}  // namespace
}  // namespace tv
