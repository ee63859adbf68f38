// Opus packets made by libopus's encoder: 48 kHz mono, a 440 Hz tone.
#pragma once

#include <opus.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tv::test {

// Encodes a continuous 440 Hz sine into Opus packets with one libopus encoder that lives as long
// as the object. Encoder state and the sample counter both carry over between calls, so successive
// packets form one stream and belong to a decoder in the order they were made.
class OpusPackets {
 public:
  OpusPackets() {
    int error = OPUS_OK;
    enc_ = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK) throw std::runtime_error(opus_strerror(error));
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(48000));
  }
  ~OpusPackets() { opus_encoder_destroy(enc_); }
  // The encoder is a raw owned pointer; a copy would destroy it a second time.
  OpusPackets(const OpusPackets&) = delete;
  OpusPackets& operator=(const OpusPackets&) = delete;

  // The next `samples` of the tone (480, 960, 1920 or 2880 for 10, 20, 40, 60 ms).
  std::vector<std::uint8_t> next(int samples) {
    std::vector<opus_int16> pcm(static_cast<std::size_t>(samples));
    for (auto& s : pcm) {
      // t_ runs on across calls, so the phase has no jump between packets: after a first call with
      // 960 samples, the second starts at t_ = 960, 20 ms into the tone.
      s = static_cast<opus_int16>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(t_++) / 48000));
    }
    std::vector<std::uint8_t> out(4000);
    int n = opus_encode(enc_, pcm.data(), samples, out.data(), static_cast<opus_int32>(out.size()));
    if (n < 0) throw std::runtime_error(opus_strerror(n));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  OpusEncoder* enc_ = nullptr;
  std::uint64_t t_ = 0;
};

}  // namespace tv::test
