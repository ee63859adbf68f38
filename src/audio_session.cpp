/*
 * Supplies a session whose every step succeeds, and renders session errors as text for failure
 * replies.
 */
#include "src/audio_session.h"

namespace tv {

namespace {

class LinuxAudioSession final : public AudioSession {
 public:
  bool playback_category_available() const override { return true; }
  std::expected<void, AudioSessionError> set_category_playback() override { return {}; }
  std::expected<void, AudioSessionError> set_active(bool) override { return {}; }
};

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only quotes and backslashes are escaped; a line break passes through as it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string debug_text(const AudioSessionError& e) {
  std::string out = "AudioSessionError { code: " + std::to_string(e.code) +
                    ", description: " + quoted(e.description) + ", domain: " + quoted(e.domain) + ", info: {";
  bool first = true;
  for (const auto& [k, v] : e.info) {
    out += first ? " " : ", ";
    out += quoted(k) + ": " + quoted(v);
    first = false;
  }
  // With no entries the text ends in info: {} }, and with one entry in info: { "k": "v" } }.
  out += first ? "} }" : " } }";
  return out;
}

std::unique_ptr<AudioSession> make_linux_audio_session() { return std::make_unique<LinuxAudioSession>(); }

}  // namespace tv
