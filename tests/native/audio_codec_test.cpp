// audio_decode_audo with real Opus packets, the PCM pass-through, the single decoder,
// and audio_session_activate with a session that can fail.
#include <opus.h>

#include <gtest/gtest.h>

#include <cstring>

#include "src/audio_codec.h"
#include "src/audio_session.h"
#include "src/base/base64.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "tests/native/harness.h"
#include "tests/native/opus_fixture.h"

namespace tv {
namespace {

// Sends packets and session requests through a Dispatcher and compares the JSON answers, mostly as
// exact text. For decoding, the fixture encodes a packet as base64, makes the call, and this
// helper turns a successful answer back into 960 samples. Calls within one test share one Opus
// store, whose decoder and creation count show whether a decoder was made, kept or never needed.
// The creation-failure test calls decode_audo directly so that it can supply its own factory, and
// the session test swaps the session in Env between calls.
std::vector<std::int16_t> samples_of(const std::string& reply_json) {
  // reply_json is a JSON string of base64 text without escapes
  std::string_view b64(reply_json);
  b64.remove_prefix(1);
  b64.remove_suffix(1);
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(base64::decode(b64, bytes, nullptr));
  // 960 mono samples of two bytes, which is 20 ms at 48 kHz.
  EXPECT_EQ(bytes.size(), 1920U);
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Low byte first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes 65535, which the cast turns
    // into -1.
    out[k] = static_cast<std::int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  }
  return out;
}

class AudioDecode : public ::testing::Test {
 protected:
  Reply decode(const std::vector<std::uint8_t>& packet) { return decode_text(base64::encode(packet)); }
  Reply decode_text(const std::string& b64) {
    // The text goes into the JSON unescaped, which works because base64 has no quotes or
    // backslashes.
    return d.call("audio_decode_audo", test::payload(R"({"args":{"packetB64":")" + b64 + "\"}}"));
  }
  std::uint64_t decoders_made() {
    auto lock = stores.opus->lock();
    // A store whose lock cannot be had reads as 0 here, and as having no decoder below.
    return lock ? (*lock)->created : 0;
  }
  bool has_decoder() {
    auto lock = stores.opus->lock();
    return lock && (*lock)->decoder.has_value();
  }

  // Declaration order matters: env is made from stores, and the dispatcher from env. Each test
  // gets a new fixture, so the creation count starts at 0.
  Stores stores;
  Env env = stores.env();
  Dispatcher d{env, all_commands(), nullptr};
  test::OpusPackets enc;
};

TEST_F(AudioDecode, TwentyMsPacketsRunOnOneDecoder) {
  // A reference decoder fed the same packets: equal output shows the state runs on
  // from packet to packet and is never reset.
  int error = 0;
  OpusDecoder* ref = opus_decoder_create(48000, 1, &error);
  ASSERT_EQ(error, OPUS_OK);
  EXPECT_FALSE(has_decoder());
  for (int n = 0; n < 10; ++n) {
    auto packet = enc.next(960);
    Reply r = decode(packet);
    ASSERT_TRUE(r.ok) << r.json;
    std::vector<opus_int16> want(960);
    // Room for 960 samples, and the final 0 turns forward error correction off. The reference must
    // take each packet exactly once and in the same order, or the two states drift apart.
    ASSERT_EQ(opus_decode(ref, packet.data(), static_cast<opus_int32>(packet.size()), want.data(), 960, 0), 960);
    EXPECT_EQ(samples_of(r.json), std::vector<std::int16_t>(want.begin(), want.end())) << "packet " << n;
  }
  opus_decoder_destroy(ref);
  EXPECT_EQ(decoders_made(), 1U);
}

TEST_F(AudioDecode, TenMsPacketIsPaddedWithZeros) {
  Reply r;
  // 480 samples are 10 ms, half of what an answer holds.
  for (int n = 0; n < 5; ++n) r = decode(enc.next(480));  // past the codec's start-up
  ASSERT_TRUE(r.ok) << r.json;
  auto s = samples_of(r.json);
  bool sound = false;
  for (std::size_t k = 0; k < 480; ++k) sound = sound || s[k] != 0;
  EXPECT_TRUE(sound);
  // The answer keeps its full length, so the half the packet did not fill must be silence and not
  // leftovers.
  for (std::size_t k = 480; k < 960; ++k) ASSERT_EQ(s[k], 0) << k;
}

TEST_F(AudioDecode, LongerPacketsDoNotFitAndLeaveTheDecoder) {
  ASSERT_TRUE(decode(enc.next(960)).ok);
  // 40 and 60 ms of sound, more than the 960 samples an answer has room for.
  for (int samples : {1920, 2880}) {
    Reply r = decode(enc.next(samples));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json::quote(std::string("opus: decode: ") + opus_strerror(OPUS_BUFFER_TOO_SMALL))) << samples;
    EXPECT_TRUE(r.json.starts_with(R"("opus: decode: )"));
  }
  // The refusals did not cost the decoder: the next 20 ms packet works, and the count is still 1.
  EXPECT_TRUE(decode(enc.next(960)).ok);
  EXPECT_EQ(decoders_made(), 1U);
}

TEST_F(AudioDecode, PcmFrameComesBackUnchangedWithoutADecoder) {
  std::vector<std::uint8_t> pcm(1920);
  // Multiplying by 7 steps through all 256 byte values before repeating, wrapping on the way (k =
  // 36 gives 255, k = 37 gives 6), so a changed or moved byte would show.
  for (std::size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<std::uint8_t>(k * 7 + 3);
  const std::string b64 = base64::encode(pcm);
  Reply r = decode_text(b64);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json, "\"" + b64 + "\"");
  EXPECT_FALSE(has_decoder());
  EXPECT_EQ(decoders_made(), 0U);
  // Nor does it take the lock.
  stores.opus->TEST_poison();
  EXPECT_EQ(decode_text(b64).json, "\"" + b64 + "\"");
}

TEST_F(AudioDecode, OneByteEitherSideGoesToTheDecoder) {
  // An input of exactly 1920 bytes is taken as PCM. One byte less or more must not be echoed;
  // whether the junk decodes is left open, and the count below proves that a decoder was made.
  for (std::size_t size : {1919U, 1921U}) {
    std::vector<std::uint8_t> junk(size, 0xFF);
    Reply r = decode(junk);
    EXPECT_NE(r.json, "\"" + base64::encode(junk) + "\"") << size;
  }
  EXPECT_EQ(decoders_made(), 1U);
}

TEST_F(AudioDecode, InputFailures) {
  // The base64 cases are missing padding, a line break after the padding (the JSON escape becomes
  // a real newline), and the URL-safe alphabet. The empty text is valid base64, so its error comes
  // from the Opus step instead.
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"args":{"packetB64":""}})", "opus: empty packet"},
      {R"({"args":{"packetB64":"QUI"}})", "bad base64"},
      {R"({"args":{"packetB64":"QUI=\n"}})", "bad base64"},
      {R"({"args":{"packetB64":"-_8="}})", "bad base64"},
      {R"({})", "invalid args `args` for command `audio_decode_audo`: command audio_decode_audo missing required key args"},
      {R"({"args":{}})", "invalid args `args` for command `audio_decode_audo`: missing field `packetB64`"},
      {R"({"args":[]})",
       "invalid args `args` for command `audio_decode_audo`: invalid length 0, expected struct DecodeOpusArgs with 1 "
       "element"},
  };
  for (const auto& c : cases) {
    Reply r = d.call("audio_decode_audo", test::payload(c.payload));
    EXPECT_FALSE(r.ok) << c.payload;
    EXPECT_EQ(r.json, json::quote(c.error)) << c.payload;
  }
  // Even the empty packet is turned away before a decoder is created.
  EXPECT_FALSE(has_decoder());
  // The array form with the one field.
  Reply r = d.call("audio_decode_audo", test::payload(R"({"args":[")" + base64::encode(enc.next(960)) + "\"]}"));
  EXPECT_TRUE(r.ok) << r.json;
}

TEST_F(AudioDecode, PoisonedStore) {
  stores.opus->TEST_poison();
  EXPECT_EQ(decode(enc.next(960)).json, R"("internal lock poisoned")");
}

std::expected<OpusState, std::string> failing_factory() { return std::unexpected(std::string("out of memory")); }

TEST(AudioDecodeInit, FailedCreationLeavesTheStoreEmptyAndIsRetried) {
  OpusDecodeStore store(&failing_factory);
  test::OpusPackets enc;
  const std::string b64 = base64::encode(enc.next(960));
  // The second round shows that a failure is not remembered: the factory is asked again.
  for (int n = 0; n < 2; ++n) {
    auto r = decode_audo(store, b64);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "opus: init: out of memory");
  }
  auto lock = store.lock();
  ASSERT_TRUE(lock);
  EXPECT_FALSE((*lock)->decoder);
  // The count covers attempts, not successes: two failed creations give 2 with no decoder in the
  // store.
  EXPECT_EQ((*lock)->created, 2U);
}

// A session whose steps fail on demand.
class ScriptedSession final : public AudioSession {
 public:
  bool available = true;
  // An error set here is returned by each later call until the test resets it.
  std::optional<AudioSessionError> category_error, active_error;
  int category_calls = 0, active_calls = 0;
  bool playback_category_available() const override { return available; }
  std::expected<void, AudioSessionError> set_category_playback() override {
    // Counted before the error is returned, so a failing call counts as well.
    ++category_calls;
    if (category_error) return std::unexpected(*category_error);
    return {};
  }
  std::expected<void, AudioSessionError> set_active(bool active) override {
    ++active_calls;
    EXPECT_TRUE(active);
    if (active_error) return std::unexpected(*active_error);
    return {};
  }
};

TEST(AudioSessionActivate, AnswersNullEachTimeAndReportsFailures) {
  Stores stores;
  Env env = stores.env();
  Dispatcher d{env, all_commands(), nullptr};
  auto activate = [&] { return d.call("audio_session_activate", test::payload("{}")); };

  EXPECT_EQ(activate().json, R"("AVAudioSessionCategoryPlayback unavailable")");  // no session at all
  auto linux_session = make_linux_audio_session();
  // Set after the dispatcher was built, yet the next call sees it: the dispatcher works on this
  // env, not on a copy taken at construction.
  env.audio_session = linux_session.get();
  for (int n = 0; n < 2; ++n) {
    Reply r = activate();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
  }

  ScriptedSession s;
  env.audio_session = &s;
  EXPECT_EQ(activate().json, "null");
  EXPECT_EQ(activate().json, "null");
  EXPECT_EQ(s.category_calls, 2);  // every call sets the category and activates again
  EXPECT_EQ(s.active_calls, 2);

  s.available = false;
  EXPECT_EQ(activate().json, R"("AVAudioSessionCategoryPlayback unavailable")");
  // An unavailable category ends the call before set_category_playback, so the count stays at 2.
  EXPECT_EQ(s.category_calls, 2);
  s.available = true;
  // The quotes inside the value test two layers of escaping: one in the error's own text, and
  // another when that text becomes a JSON string.
  s.category_error = AudioSessionError{561017449, "busy", "audio", {{"reason", "other \"app\""}}};
  EXPECT_EQ(activate().json,
            json::quote("setCategory(.playback) failed: AudioSessionError { code: 561017449, description: \"busy\", "
                        "domain: \"audio\", info: { \"reason\": \"other \\\"app\\\"\" } }"));
  // A failed category step ends the call, so activation is not tried.
  EXPECT_EQ(s.active_calls, 2);
  // Must be cleared first, or the call would stop at the category and never reach set_active.
  s.category_error.reset();
  s.active_error = AudioSessionError{-50, "refused", "audio", {}};
  EXPECT_EQ(activate().json,
            json::quote("setActive(true) failed: AudioSessionError { code: -50, description: \"refused\", domain: "
                        "\"audio\", info: {} }"));
}

}  // namespace
}  // namespace tv
