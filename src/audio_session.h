// The platform audio session: the playback category and activation. Linux has no
// category to set, so its session answers success; tests put in one that fails.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

namespace tv {

// A platform error as the session reports it.
struct AudioSessionError {
  std::int64_t code = 0;
  std::string description;
  std::string domain;
  std::map<std::string, std::string> info;
};

// Debug rendering: code, description, domain and the extra information.
std::string debug_text(const AudioSessionError& e);

class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // False when the platform offers no playback category.
  virtual bool playback_category_available() const = 0;
  virtual std::expected<void, AudioSessionError> set_category_playback() = 0;
  virtual std::expected<void, AudioSessionError> set_active(bool active) = 0;
};

// The session of this process on Linux: the sound server needs no category or activation.
std::unique_ptr<AudioSession> make_linux_audio_session();

}  // namespace tv
