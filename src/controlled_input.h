// Gestures of the controlled mode, and how a remote input event becomes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "src/base/record.h"

namespace tv {

// One gesture waiting to be performed on this device.
struct GestureEvent {
  std::string kind;  // "tap", "move", "swipe", "key" or a caller's own kind
  double x = 0;      // point, or start of a swipe
  double y = 0;
  std::optional<double> x2;  // end of a swipe
  std::optional<double> y2;
  std::optional<std::uint32_t> durationMs;
  std::optional<std::int32_t> keyCode;

  static constexpr std::string_view kName = "GestureEvent";
  static auto fields() {
    return std::tuple{field("kind", &GestureEvent::kind),           field("x", &GestureEvent::x),
                      field("y", &GestureEvent::y),                 field("x2", &GestureEvent::x2),
                      field("y2", &GestureEvent::y2),               field("durationMs", &GestureEvent::durationMs),
                      field("keyCode", &GestureEvent::keyCode)};
  }
  friend bool operator==(const GestureEvent&, const GestureEvent&) = default;
};

// The platform key-event code for a DOM key code name (exact match), or none.
std::optional<std::int32_t> key_code_for_name(std::string_view name);

// The gesture that one input event (the JSON text of an INPT frame) asks for, or none
// for text that is not a JSON object, an event that makes no gesture, or bad fields.
std::optional<GestureEvent> gesture_for_input_event(std::string_view event_json);

}  // namespace tv
