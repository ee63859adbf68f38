// Opus decoding of AUDO packets into 20 ms PCM frames, and the audio session command.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/command.h"
#include "src/store.h"

struct OpusDecoder;

namespace tv {

// The fixed audio format: 48 kHz mono s16le, 20 ms frames.
inline constexpr int kAudioSampleRate = 48000;
inline constexpr int kAudioChannels = 1;
inline constexpr int kFrameSamples = 960;
inline constexpr std::size_t kFrameBytes = kFrameSamples * 2;

struct AudioCodecError {
  enum class Kind : std::uint8_t { BadBase64, Codec, LockPoisoned };
  Kind kind;
  std::string detail;  // Codec only

  static AudioCodecError codec(std::string d) { return {Kind::Codec, std::move(d)}; }
};

std::string to_string(const AudioCodecError& e);

// One libopus decoder for 48 kHz mono.
class OpusState {
 public:
  // A new decoder, or the codec's error text.
  static std::expected<OpusState, std::string> create();
  OpusDecoder* get() const { return decoder_.get(); }

 private:
  struct Destroy {
    void operator()(OpusDecoder* d) const;
  };
  explicit OpusState(OpusDecoder* d) : decoder_(d) {}
  std::unique_ptr<OpusDecoder, Destroy> decoder_;
};

struct OpusSlot {
  std::optional<OpusState> decoder;
  std::uint64_t created = 0;  // creation attempts so far
};

// The process's single decoder, made by the first packet that needs it and never
// reset. The decoder is used only under the lock.
class OpusDecodeStore : public Guarded<OpusSlot> {
 public:
  using Factory = std::expected<OpusState, std::string> (*)();
  OpusDecodeStore() = default;
  // Tests: a factory that fails.
  explicit OpusDecodeStore(Factory make) : factory_(make) {}
  Factory factory() const { return factory_; }

 private:
  Factory factory_ = &OpusState::create;
};

struct DecodeOpusArgs {
  std::string packetB64;
  static constexpr std::string_view kName = "DecodeOpusArgs";
  static auto fields() { return std::tuple{field("packetB64", &DecodeOpusArgs::packetB64)}; }
};

// One packet (base64) to one PCM frame (base64 of 1,920 bytes). A buffer of exactly
// 1,920 bytes is a PCM frame already and comes back as it is, without the lock.
std::expected<std::string, AudioCodecError> decode_audo(OpusDecodeStore& store, std::string_view packet_b64);

std::span<const CommandSpec> audio_codec_commands();

}  // namespace tv
