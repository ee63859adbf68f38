// Controlled mode: this device as the controlled side of a session.
//
// The store keeps whether the mode is on, whether screen capture and the
// injecting accessibility service are ready and running, the newest frame's
// metadata, the last error, and a bounded queue of gestures to perform. Full
// controlled mode is not supported on this platform: enabling is refused and
// capture cannot be started, but the queue and the flags work as for any caller.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "src/base/record.h"
#include "src/command.h"
#include "src/controlled_input.h"
#include "src/store.h"

namespace tv {

struct FrameMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t ptsMs = 0;
  std::string format;

  static constexpr std::string_view kName = "FrameMeta";
  static auto fields() {
    return std::tuple{field("width", &FrameMeta::width), field("height", &FrameMeta::height),
                      field("ptsMs", &FrameMeta::ptsMs), field("format", &FrameMeta::format)};
  }
};

// What every command but the pop answers: the state right after the command.
struct ControlledStatus {
  bool enabled = false;
  bool platformSupported = false;
  std::string platform;
  bool captureReady = false;
  bool a11yReady = false;
  bool captureRunning = false;
  std::optional<std::string> lastError;
  std::optional<FrameMeta> lastFrame;
  std::uint32_t pendingGestures = 0;
  std::string milestone;

  static constexpr std::string_view kName = "ControlledStatus";
  static auto fields() {
    return std::tuple{field("enabled", &ControlledStatus::enabled),
                      field("platformSupported", &ControlledStatus::platformSupported),
                      field("platform", &ControlledStatus::platform),
                      field("captureReady", &ControlledStatus::captureReady),
                      field("a11yReady", &ControlledStatus::a11yReady),
                      field("captureRunning", &ControlledStatus::captureRunning),
                      field("lastError", &ControlledStatus::lastError),
                      field("lastFrame", &ControlledStatus::lastFrame),
                      field("pendingGestures", &ControlledStatus::pendingGestures),
                      field("milestone", &ControlledStatus::milestone)};
  }
};

// The gestures that may wait at once; the oldest gives way to a new one.
inline constexpr std::size_t kMaxPendingGestures = 256;

struct ControlledInner {
  std::deque<GestureEvent> gestures;
  std::optional<std::string> last_error;
  std::optional<FrameMeta> last_frame;
  bool enabled = false;
  bool capture_ready = false;
  bool a11y_ready = false;
  bool capture_running = false;

  // Appends by the queue rule: at the limit the oldest is dropped first.
  void push(GestureEvent g);
};

// The managed store of the controlled mode. Every operation takes the lock once
// and answers the status built under it; failures are plain messages, and a
// poisoned lock answers "internal lock poisoned".
class ControlledStore {
 public:
  using Result = std::expected<ControlledStatus, std::string>;

  Result status();
  Result set_enabled(bool enabled);
  Result set_capture_ready(bool ready);
  Result set_a11y_ready(bool ready);
  Result start_capture(bool start);
  Result push_frame_meta(FrameMeta frame);
  Result enqueue_gesture(GestureEvent gesture);
  std::expected<std::optional<GestureEvent>, std::string> pop_gesture();
  Result handle_inpt(std::string_view event_json);
  Result inject_tap(double x, double y, std::optional<std::uint32_t> duration_ms);

  void TEST_poison() { state_.TEST_poison(); }

 private:
  Guarded<ControlledInner> state_;
};

std::span<const CommandSpec> controlled_commands();

}  // namespace tv
