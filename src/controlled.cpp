/*
 * Holds the state of controlled mode behind one lock and offers it as commands. A handler reads
 * its inputs, calls one ControlledStore method and lets reply() turn the result into an answer.
 * Apart from pop_gesture, the methods pass a small change function to locked(), which applies it
 * and takes the status under the same lock. Gestures come in through enqueue_gesture, handle_inpt
 * and inject_tap, and leave oldest first through pop_gesture.
 */
#include "controlled.h"

#include <utility>

#include "env.h"

namespace tv {

namespace {

constexpr std::string_view kPlatform = "ios";
constexpr std::string_view kMilestone = "M7-capture-a11y";
constexpr std::string_view kPoisoned = "internal lock poisoned";
constexpr std::string_view kCaptureUnsupported = "当前平台不支持屏幕采集被控";
constexpr std::string_view kEnableFirst = "请先开启被控模式";
constexpr std::string_view kNotEnabled = "被控模式未开启";
constexpr std::uint32_t kDefaultTapMs = 50;

std::string enable_refusal() {
  return "当前平台 (" + std::string(kPlatform) + ") 不支持完整被控；iOS 见 M9 仅查看";
}

// Call with the lock held. Strings and the frame are copied, so the result stays valid after the
// lock is released. The cast of the queue size cannot lose anything, as push keeps it within
// kMaxPendingGestures.
ControlledStatus snapshot(const ControlledInner& s) {
  return ControlledStatus{.enabled = s.enabled,
                          .platformSupported = false,
                          .platform = std::string(kPlatform),
                          .captureReady = s.capture_ready,
                          .a11yReady = s.a11y_ready,
                          .captureRunning = s.capture_running,
                          .lastError = s.last_error,
                          .lastFrame = s.last_frame,
                          .pendingGestures = static_cast<std::uint32_t>(s.gestures.size()),
                          .milestone = std::string(kMilestone)};
}

// Runs `change` under the lock; it answers an error message or nothing, then the status is taken.
template <class F>
ControlledStore::Result locked(Guarded<ControlledInner>& state, F&& change) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(std::string(kPoisoned));
  // An error is not a rollback: whatever `change` wrote before returning it stays. set_enabled
  // relies on this to keep its refusal in last_error.
  if (std::optional<std::string> error = change(**lock)) return std::unexpected(std::move(*error));
  return snapshot(**lock);
}

// Means "no error" from a change function. The lambdas spell out their return type because they
// may return this or a string.
constexpr std::nullopt_t kDone = std::nullopt;

}  // namespace

// The caller must hold the lock. With 256 gestures waiting, one is dropped to leave 255, and the
// append brings the count back to 256.
void ControlledInner::push(GestureEvent g) {
  while (gestures.size() >= kMaxPendingGestures) gestures.pop_front();
  gestures.push_back(std::move(g));
}

ControlledStore::Result ControlledStore::status() {
  return locked(state_, [](ControlledInner&) -> std::optional<std::string> { return kDone; });
}

ControlledStore::Result ControlledStore::set_enabled(bool enabled) {
  return locked(state_, [enabled](ControlledInner& s) -> std::optional<std::string> {
    if (enabled) {
      std::string refusal = enable_refusal();
      // Kept as well as returned, so later status calls still show why enabling failed. `enabled`
      // itself is not touched.
      s.last_error = refusal;
      return refusal;
    }
    // Switching off also discards waiting gestures, so none is performed later. The ready flags
    // and the last frame survive.
    s.enabled = false;
    s.capture_running = false;
    s.gestures.clear();
    s.last_error.reset();
    return kDone;
  });
}

ControlledStore::Result ControlledStore::set_capture_ready(bool ready) {
  return locked(state_, [ready](ControlledInner& s) -> std::optional<std::string> {
    s.capture_ready = ready;
    // Keeps the rule that capture_running implies capture_ready.
    if (!ready) s.capture_running = false;
    return kDone;
  });
}

ControlledStore::Result ControlledStore::set_a11y_ready(bool ready) {
  return locked(state_, [ready](ControlledInner& s) -> std::optional<std::string> {
    s.a11y_ready = ready;
    return kDone;
  });
}

ControlledStore::Result ControlledStore::start_capture(bool start) {
  return locked(state_, [start](ControlledInner& s) -> std::optional<std::string> {
    // Starting is refused either way; `enabled` only picks the message. Unlike the refusal in
    // set_enabled, this one is not stored in last_error.
    if (start) return std::string(s.enabled ? kCaptureUnsupported : kEnableFirst);
    s.capture_running = false;
    s.last_error.reset();
    return kDone;
  });
}

ControlledStore::Result ControlledStore::push_frame_meta(FrameMeta frame) {
  return locked(state_, [&frame](ControlledInner& s) -> std::optional<std::string> {
    s.last_frame = std::move(frame);
    // The frame is remembered in any case, but it counts as running capture only when capture is
    // ready. This is the one place that sets capture_running to true; `enabled` plays no part.
    if (s.capture_ready) {
      s.capture_running = true;
      s.last_error.reset();
    }
    return kDone;
  });
}

ControlledStore::Result ControlledStore::enqueue_gesture(GestureEvent gesture) {
  return locked(state_, [&gesture](ControlledInner& s) -> std::optional<std::string> {
    // Checked here only: handle_inpt queues gestures without looking at `enabled`.
    if (!s.enabled) return std::string(kNotEnabled);
    s.push(std::move(gesture));
    return kDone;
  });
}

// Takes the lock itself because it answers a gesture, not a status. An empty queue is a success
// holding nothing, distinct from the poisoned lock's error, and the mode need not be enabled.
std::expected<std::optional<GestureEvent>, std::string> ControlledStore::pop_gesture() {
  auto lock = state_.lock();
  if (!lock) return std::unexpected(std::string(kPoisoned));
  auto& queue = (*lock)->gestures;
  if (queue.empty()) return std::optional<GestureEvent>{};
  GestureEvent front = std::move(queue.front());
  queue.pop_front();
  return std::optional<GestureEvent>(std::move(front));
}

ControlledStore::Result ControlledStore::handle_inpt(std::string_view event_json) {
  // Parsed before the lock is taken: the mapping needs no state.
  std::optional<GestureEvent> gesture = gesture_for_input_event(event_json);
  return locked(state_, [&gesture](ControlledInner& s) -> std::optional<std::string> {
    // An event that maps to no gesture, malformed JSON included, still succeeds and leaves the
    // state as it was.
    if (gesture) {
      s.push(std::move(*gesture));
      s.last_error.reset();
    }
    return kDone;
  });
}

ControlledStore::Result ControlledStore::inject_tap(double x, double y, std::optional<std::uint32_t> duration_ms) {
  return locked(state_, [&](ControlledInner& s) -> std::optional<std::string> {
    // Sets the flag directly, without the refusal in set_enabled, so enqueue_gesture accepts
    // gestures from here until set_enabled(false).
    s.enabled = true;
    GestureEvent tap;
    tap.kind = "tap";
    tap.x = x;
    tap.y = y;
    // Only an absent duration becomes 50; an explicit 0 stays 0.
    tap.durationMs = duration_ms.value_or(kDefaultTapMs);
    s.push(std::move(tap));
    return kDone;
  });
}

// ---- commands ----

namespace {

Reply cmd_get_status(const Input&, Env& env) { return reply(env.controlled.status()); }

Reply cmd_set_enabled(const Input& in, Env& env) {
  TV_READ(enabled, in.key<bool>("enabled"));
  return reply(env.controlled.set_enabled(enabled));
}

Reply cmd_set_capture_ready(const Input& in, Env& env) {
  TV_READ(ready, in.key<bool>("ready"));
  return reply(env.controlled.set_capture_ready(ready));
}

Reply cmd_set_a11y_ready(const Input& in, Env& env) {
  TV_READ(ready, in.key<bool>("ready"));
  return reply(env.controlled.set_a11y_ready(ready));
}

Reply cmd_start_capture(const Input& in, Env& env) {
  TV_READ(start, in.key<bool>("start"));
  return reply(env.controlled.start_capture(start));
}

Reply cmd_push_frame_meta(const Input& in, Env& env) {
  // Inputs are read in this order and the first bad one ends the command, before the store is
  // touched.
  TV_READ(width, in.key<std::uint32_t>("width"));
  TV_READ(height, in.key<std::uint32_t>("height"));
  TV_READ(pts, in.key<std::uint64_t>("ptsMs"));
  TV_READ(format, in.key<std::string>("format"));
  return reply(env.controlled.push_frame_meta(
      FrameMeta{.width = width, .height = height, .ptsMs = pts, .format = std::move(format)}));
}

Reply cmd_enqueue_gesture(const Input& in, Env& env) {
  TV_READ(gesture, in.key<GestureEvent>("gesture"));
  return reply(env.controlled.enqueue_gesture(std::move(gesture)));
}

Reply cmd_pop_gesture(const Input&, Env& env) { return reply(env.controlled.pop_gesture()); }

Reply cmd_handle_inpt(const Input& in, Env& env) {
  // The view stays valid through the call because `in` keeps the document alive.
  TV_READ(event_json, in.key<std::string_view>("eventJson"));  // into the payload
  return reply(env.controlled.handle_inpt(event_json));
}

Reply cmd_inject_tap(const Input& in, Env& env) {
  TV_READ(x, in.key<double>("x"));
  TV_READ(y, in.key<double>("y"));
  TV_READ(duration, in.optional<std::uint32_t>("durationMs"));
  return reply(env.controlled.inject_tap(x, y, duration));
}

// The handlers are local to this source, so a new one can be reached only once it has a row here.
constexpr CommandSpec kCommands[] = {
    {"controlled_get_status", Mode::Sync, cmd_get_status},
    {"controlled_set_enabled", Mode::Sync, cmd_set_enabled},
    {"controlled_set_capture_ready", Mode::Sync, cmd_set_capture_ready},
    {"controlled_set_a11y_ready", Mode::Sync, cmd_set_a11y_ready},
    {"controlled_start_capture", Mode::Sync, cmd_start_capture},
    {"controlled_push_frame_meta", Mode::Sync, cmd_push_frame_meta},
    {"controlled_enqueue_gesture", Mode::Sync, cmd_enqueue_gesture},
    {"controlled_pop_gesture", Mode::Sync, cmd_pop_gesture},
    {"controlled_handle_inpt", Mode::Sync, cmd_handle_inpt},
    {"controlled_inject_tap", Mode::Sync, cmd_inject_tap},
};

}  // namespace

std::span<const CommandSpec> controlled_commands() { return kCommands; }

}  // namespace tv
