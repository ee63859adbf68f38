/*
 * Decodes base64 Opus packets to base64 PCM and answers two commands. decode_audo unpacks the
 * text, passes a ready frame straight through and hands the rest to decode_packet, which makes the
 * shared decoder on first use and runs it under the store's lock. Codec errors travel as
 * AudioCodecError up to the reply.
 */
#include "src/audio_codec.h"

#include <opus.h>

#include <array>
#include <climits>
#include <vector>

#include "src/audio_session.h"
#include "src/base/base64.h"
#include "src/env.h"

namespace tv {

namespace {

std::expected<std::string, AudioCodecError> decode_packet(OpusDecodeStore& store,
                                                          std::span<const std::uint8_t> packet) {
  // Held until the return, because the decoder carries state from one packet to the next and must
  // not be entered by two threads.
  auto lock = store.lock();
  if (!lock) return std::unexpected(AudioCodecError{AudioCodecError::Kind::LockPoisoned, {}});
  OpusSlot& slot = **lock;
  if (!slot.decoder) {
    // Counted before the factory runs, so failures count too; the slot then stays empty and the
    // next packet tries again.
    ++slot.created;
    auto made = store.factory()();
    if (!made) return std::unexpected(AudioCodecError::codec("init: " + made.error()));
    slot.decoder = std::move(*made);
  }
  // Checked before the cast below, which could not hold a larger size.
  if (packet.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(AudioCodecError::codec("packet: packet too large"));
  }
  // Zeroed so that a short packet still fills a frame: 10 ms decodes to 480 samples and the other
  // 480 stay silent.
  std::array<opus_int16, kFrameSamples> pcm{};
  int n = opus_decode(slot.decoder->get(), packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                      kFrameSamples, 0);
  if (n < 0) return std::unexpected(AudioCodecError::codec(std::string("decode: ") + opus_strerror(n)));
  if (n == 0) return std::unexpected(AudioCodecError::codec("decoded 0 samples"));
  std::array<std::uint8_t, kFrameBytes> bytes;
  for (std::size_t k = 0; k < pcm.size(); ++k) {
    auto v = static_cast<std::uint16_t>(pcm[k]);
    // Low byte first whatever the host's order: -2 is 0xFFFE and goes out as FE FF.
    bytes[2 * k] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return base64::encode(bytes);
}

Reply cmd_audio_decode_audo(const Input& in, Env& env) {
  TV_READ(args, in.args<DecodeOpusArgs>());
  return reply(decode_audo(env.opus, args.packetB64));
}

Reply cmd_audio_session_activate(const Input&, Env& env) {
  AudioSession* session = env.audio_session;
  if (!session || !session->playback_category_available()) {
    return Reply::failure("AVAudioSessionCategoryPlayback unavailable");
  }
  // The category goes before activation, and a failure here returns without trying to activate.
  if (auto r = session->set_category_playback(); !r) {
    return Reply::failure("setCategory(.playback) failed: " + debug_text(r.error()));
  }
  if (auto r = session->set_active(true); !r) {
    return Reply::failure("setActive(true) failed: " + debug_text(r.error()));
  }
  return Reply::success("null");
}

constexpr CommandSpec kCommands[] = {
    {"audio_decode_audo", Mode::Sync, cmd_audio_decode_audo},
    {"audio_session_activate", Mode::Sync, cmd_audio_session_activate},
};

}  // namespace

std::string to_string(const AudioCodecError& e) {
  switch (e.kind) {
    case AudioCodecError::Kind::BadBase64:
      return "bad base64";
    case AudioCodecError::Kind::Codec:
      return "opus: " + e.detail;
    case AudioCodecError::Kind::LockPoisoned:
      return "internal lock poisoned";
  }
  return "internal lock poisoned";
}

std::expected<OpusState, std::string> OpusState::create() {
  int error = OPUS_OK;
  OpusDecoder* d = opus_decoder_create(kAudioSampleRate, kAudioChannels, &error);
  if (!d || error != OPUS_OK) {
    if (d) opus_decoder_destroy(d);
    return std::unexpected(std::string(opus_strerror(error)));
  }
  return OpusState(d);
}

void OpusState::Destroy::operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }

std::expected<std::string, AudioCodecError> decode_audo(OpusDecodeStore& store, std::string_view packet_b64) {
  std::vector<std::uint8_t> bytes;
  if (!base64::decode(packet_b64, bytes, nullptr)) {
    return std::unexpected(AudioCodecError{AudioCodecError::Kind::BadBase64, {}});
  }
  // Strict decoding is canonical, so the text is already the frame's encoding.
  if (bytes.size() == kFrameBytes) return std::string(packet_b64);
  // libopus takes a zero length as a lost packet and would make up audio for it, so it is refused
  // first.
  if (bytes.empty()) return std::unexpected(AudioCodecError::codec("empty packet"));
  return decode_packet(store, bytes);
}

std::span<const CommandSpec> audio_codec_commands() { return kCommands; }

}  // namespace tv
