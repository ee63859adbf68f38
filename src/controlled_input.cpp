/*
 * Turns one input event, given as JSON text, into the gesture that imitates it, or into nothing.
 * gesture_for_input_event parses the text, picks the event by its key in the root object and
 * passes the value under that key to the matching helper.
 */
#include "controlled_input.h"

#include <algorithm>
#include <array>
#include <utility>

#include "json.h"

namespace tv {

namespace {

// Wheel events become a vertical swipe through this point.
constexpr double kSwipeX = 540;
constexpr double kSwipeY = 1200;
constexpr double kMaxWheelDy = 400;
constexpr std::uint32_t kSwipeMs = 120;

constexpr std::array<std::pair<std::string_view, std::int32_t>, 9> kKeyCodes{{
    {"Home", 3},
    {"Back", 4},
    {"Enter", 66},
    {"Escape", 111},
    {"ArrowUp", 19},
    {"Backspace", 67},
    {"ArrowDown", 20},
    {"ArrowLeft", 21},
    {"ArrowRight", 22},
}};

// Accepts the three JSON number forms; a missing key or another type, such as the string "5",
// gives nothing.
std::optional<double> number(const json::Value& event, std::string_view key) {
  const json::Value* v = event.find(key);
  if (!v || v->kind != json::Kind::Number) return std::nullopt;
  switch (v->num) {
    case json::NumKind::Float: return v->f;
    case json::NumKind::Unsigned: return static_cast<double>(v->u);
    case json::NumKind::Signed: return static_cast<double>(v->i);
  }
  return std::nullopt;
}

std::optional<GestureEvent> move(const json::Value& event) {
  auto x = number(event, "x");
  auto y = number(event, "y");
  if (!x || !y) return std::nullopt;
  GestureEvent g;
  g.kind = "move";
  g.x = *x;
  g.y = *y;
  return g;
}

GestureEvent wheel(const json::Value& event) {
  // A missing dy counts as 0 and still makes a swipe, one that ends where it starts.
  double dy = std::clamp(number(event, "dy").value_or(0), -kMaxWheelDy, kMaxWheelDy);
  GestureEvent g;
  g.kind = "swipe";
  g.x = kSwipeX;
  g.y = kSwipeY;
  g.x2 = kSwipeX;
  // A dy of 100 ends at 1000; the clamp keeps the end between 400 and 2000.
  g.y2 = kSwipeY - 2 * dy;
  g.durationMs = kSwipeMs;
  return g;
}

std::optional<GestureEvent> key_down(const json::Value& event) {
  const json::Value* code = event.find("code");
  if (!code || code->kind != json::Kind::String) return std::nullopt;
  GestureEvent g;
  g.kind = "key";
  // An unknown name still makes a key gesture, just without a code.
  g.keyCode = key_code_for_name(code->str);
  return g;
}

}  // namespace

std::optional<std::int32_t> key_code_for_name(std::string_view name) {
  for (const auto& [n, code] : kKeyCodes) {
    if (n == name) return code;
  }
  return std::nullopt;
}

std::optional<GestureEvent> gesture_for_input_event(std::string_view event_json) {
  json::Document doc;
  // A true result from the parser means failure.
  if (json::parse_view_into(doc, event_json) || !doc.root().is_object()) return std::nullopt;
  const json::Value& root = doc.root();
  // The first event name present decides, in this order.
  for (std::string_view name : {"MouseMove", "MouseDown", "MouseUp", "Wheel", "KeyDownCode"}) {
    const json::Value* event = root.find(name);
    if (!event) continue;
    // The choice is final: a MouseMove lacking x yields nothing even if a Wheel stands beside it.
    if (name == "MouseMove") return move(*event);
    if (name == "Wheel") return wheel(*event);
    if (name == "KeyDownCode") return key_down(*event);
    return std::nullopt;  // button events make no gesture
  }
  return std::nullopt;
}

}  // namespace tv
