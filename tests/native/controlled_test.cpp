// Controlled mode through its commands: status, the one enabling path, the gesture
// queue, input-event mapping, frame metadata and the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/base/json.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

// The exact text of a refused enable. It appears both as the command's error and as lastError in
// later statuses.
const std::string kRefusal = "当前平台 (ios) 不支持完整被控；iOS 见 M9 仅查看";

// Builds the whole status text, so that comparing it also checks key order and formatting.
// last_error and last_frame are inserted as raw JSON: pass null as a word, or text already quoted.
// The platform and milestone fields are the same in every status these tests expect.
std::string status_json(bool enabled, bool capture_ready, bool a11y_ready, bool running,
                        const std::string& last_error, const std::string& last_frame, int pending) {
  return std::string("{\"enabled\":") + (enabled ? "true" : "false") +
         ",\"platformSupported\":false,\"platform\":\"ios\",\"captureReady\":" + (capture_ready ? "true" : "false") +
         ",\"a11yReady\":" + (a11y_ready ? "true" : "false") + ",\"captureRunning\":" + (running ? "true" : "false") +
         ",\"lastError\":" + last_error + ",\"lastFrame\":" + last_frame +
         ",\"pendingGestures\":" + std::to_string(pending) + ",\"milestone\":\"M7-capture-a11y\"}";
}

// Gives each test fresh stores and a dispatcher over them, so no mode, queue or error carries over
// from another test.
class ControlledTest : public ::testing::Test {
 protected:
  // The order of these three members matters: they are initialized as declared, env is made from
  // stores and the dispatcher from env.
  Stores stores;
  Env env = stores.env();
  Dispatcher d{env, all_commands(), nullptr};

  Reply call(std::string_view name, const std::string& payload = "{}") { return d.call(name, test::payload(payload)); }

  // The answered status as a parsed field, for the checks that need one key.
  std::string field(const Reply& r, std::string_view key) {
    // A failed reply is recorded but does not stop the helper, which goes on to parse whatever
    // text there is.
    EXPECT_TRUE(r.ok) << r.json;
    auto doc = json::parse(r.json);
    // The marker keeps an absent key apart from a key whose value is null, which comes back as the
    // text null.
    if (!doc || !doc->root().find(key)) return "<missing>";
    json::Writer w;
    // The value is written out as JSON again, so callers compare with JSON text: a string keeps
    // its quotes and a whole double its .0.
    json::write_value(w, *doc->root().find(key));
    return w.take();
  }
  std::string status_field(std::string_view key) { return field(call("controlled_get_status"), key); }

  // Takes the oldest gesture off the queue and returns its JSON. An empty queue is not an error:
  // it answers null.
  std::string pop() {
    auto r = call("controlled_pop_gesture");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
  // Queues one tap and, as a side effect, switches the mode on. The tests use it for that, since
  // the enable command is refused here. x marks the tap so that it can be recognized when popped.
  void tap(double x) { ASSERT_TRUE(call("controlled_inject_tap", "{\"x\":" + json::format_double(x) + ",\"y\":0}").ok); }
};

TEST_F(ControlledTest, FreshStatusHasEveryKeyInOrder) {
  auto r = call("controlled_get_status");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, status_json(false, false, false, false, "null", "null", 0));
  EXPECT_EQ(pop(), "null");
}

// The refusal changes one thing in the status: its text is kept as lastError, while the mode stays
// off.
TEST_F(ControlledTest, EnableIsRefusedAndRemembered) {
  auto r = call("controlled_set_enabled", R"({"enabled":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json::quote(kRefusal));
  EXPECT_EQ(call("controlled_get_status").json,
            status_json(false, false, false, false, json::quote(kRefusal), "null", 0));

  // Once a tap has switched the mode on, a refused enable leaves it on.
  tap(1);
  r = call("controlled_set_enabled", R"({"enabled":true})");
  EXPECT_EQ(r.json, json::quote(kRefusal));
  EXPECT_EQ(status_field("enabled"), "true");
}

// A tap succeeds with the mode off and leaves it on. The popped gestures show the defaults:
// without a duration, or with null, a tap gets 50, and a given 300 is kept.
TEST_F(ControlledTest, InjectTapIsTheOnePathThatEnables) {
  auto r = call("controlled_inject_tap", R"({"x":100,"y":200})");
  EXPECT_EQ(field(r, "enabled"), "true");
  EXPECT_EQ(field(r, "pendingGestures"), "1");
  ASSERT_TRUE(call("controlled_inject_tap", R"({"x":1.5,"y":-2,"durationMs":300})").ok);
  ASSERT_TRUE(call("controlled_inject_tap", R"({"x":0,"y":0,"durationMs":null})").ok);
  // Gestures come out in the order they were queued. Coordinates are doubles, so the 100 that was
  // sent reads 100.0.
  EXPECT_EQ(pop(), R"({"kind":"tap","x":100.0,"y":200.0,"x2":null,"y2":null,"durationMs":50,"keyCode":null})");
  EXPECT_EQ(pop(), R"({"kind":"tap","x":1.5,"y":-2.0,"x2":null,"y2":null,"durationMs":300,"keyCode":null})");
  // The popped text is wrapped as a reply so that field can parse it. This is the tap whose
  // duration was null.
  EXPECT_EQ(field(Reply::success(pop()), "durationMs"), "50");
  EXPECT_EQ(pop(), "null");

  // A negative duration is refused while the arguments are read, instead of wrapping round to a
  // large unsigned value.
  EXPECT_EQ(call("controlled_inject_tap", R"({"x":1,"y":1,"durationMs":-1})").json,
            json::quote("invalid args `durationMs` for command `controlled_inject_tap`: invalid value: integer `-1`, "
                        "expected u32"));
}

TEST_F(ControlledTest, EnqueueNeedsTheModeOn) {
  // The unknown key extra is ignored and the missing durationMs becomes null. The default of 50
  // belongs to taps made by the inject command, not to gestures passed in whole.
  const std::string gesture = R"({"gesture":{"kind":"own","x":3,"y":4,"x2":5.25,"y2":null,"keyCode":-7,"extra":1}})";
  auto r = call("controlled_enqueue_gesture", gesture);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json::quote("被控模式未开启"));
  EXPECT_EQ(status_field("pendingGestures"), "0");

  tap(9);
  // Two are pending because the tap that switched the mode on is queued ahead of this gesture.
  EXPECT_EQ(field(call("controlled_enqueue_gesture", gesture), "pendingGestures"), "2");
  // A gesture may also be an array, read by position as kind, x, y, x2, y2, durationMs, keyCode.
  EXPECT_EQ(field(call("controlled_enqueue_gesture", R"({"gesture":["swipe",1,2,3,4,5,6]})"), "pendingGestures"),
            "3");
  // Removes the tap, so that the next pop returns the first enqueued gesture.
  pop();
  EXPECT_EQ(pop(), R"({"kind":"own","x":3.0,"y":4.0,"x2":5.25,"y2":null,"durationMs":null,"keyCode":-7})");
  EXPECT_EQ(pop(), R"({"kind":"swipe","x":1.0,"y":2.0,"x2":3.0,"y2":4.0,"durationMs":5,"keyCode":6})");

  EXPECT_EQ(call("controlled_enqueue_gesture", R"({"gesture":{"x":1,"y":2}})").json,
            json::quote("invalid args `gesture` for command `controlled_enqueue_gesture`: missing field `kind`"));

  // Switching off empties the queue and refuses gestures again.
  tap(1);
  // The queue held the tap made just above, so a pending count of 0 shows that switching off
  // dropped it.
  r = call("controlled_set_enabled", R"({"enabled":false})");
  EXPECT_EQ(r.json, status_json(false, false, false, false, "null", "null", 0));
  EXPECT_EQ(call("controlled_enqueue_gesture", gesture).json, json::quote("被控模式未开启"));
  EXPECT_EQ(pop(), "null");
}

// A full queue accepts a new gesture by dropping its oldest one. Nothing is refused, and the count
// stays at 256.
TEST_F(ControlledTest, QueueKeeps256AndDropsTheOldest) {
  for (int i = 0; i < 256; ++i) tap(i);
  EXPECT_EQ(status_field("pendingGestures"), "256");
  // The queue holds x = 0 to 255. This 257th tap pushes out x = 0, so 1 to 256 are left for the
  // loop below.
  tap(256);
  EXPECT_EQ(status_field("pendingGestures"), "256");
  for (int i = 1; i <= 256; ++i) {
    EXPECT_EQ(field(Reply::success(pop()), "x"), json::format_double(i)) << i;
  }
  EXPECT_EQ(pop(), "null");

  // Gestures from input events obey the same bound, with the mode off.
  ASSERT_TRUE(call("controlled_set_enabled", R"({"enabled":false})").ok);
  for (int i = 0; i < 300; ++i) {
    std::string event = "{\"MouseMove\":{\"x\":" + std::to_string(i) + ",\"y\":0}}";
    ASSERT_TRUE(call("controlled_handle_inpt", "{\"eventJson\":" + json::quote(event) + "}").ok);
  }
  EXPECT_EQ(status_field("pendingGestures"), "256");
  // Of the events 0 to 299 the last 256 remain, so the oldest has x = 300 - 256 = 44.
  EXPECT_EQ(field(Reply::success(pop()), "x"), "44.0");
}

// One input event and what it should leave in the queue. The gesture is compared as exact JSON
// text, so number formatting and null fields count too.
struct InptCase {
  const char* event;     // the eventJson text
  const char* gesture;   // the queued gesture, or nullptr for none
};

// An event that maps to nothing, even text that is not JSON, still answers with a status and
// queues no gesture. Moves need both coordinates as numbers. A key name that is a string but
// unknown is queued with a null keyCode, while a code that is not a string queues nothing.
TEST_F(ControlledTest, InputEventsBecomeGestures) {
  // A wheel event becomes a swipe from (540, 1200) to y2 = 1200 - 2 * dy, held between 400 and
  // 2000. dy 120 gives 960; dy 1000 would give -800 and stops at 400; dy -1000 would give 3200 and
  // stops at 2000. A dy that is missing or not a number counts as 0, and the swipe is queued all
  // the same.
  const InptCase cases[] = {
      {R"({"MouseMove":{"x":960,"y":540}})",
       R"({"kind":"move","x":960.0,"y":540.0,"x2":null,"y2":null,"durationMs":null,"keyCode":null})"},
      {R"({"MouseMove":{"x":0.5,"y":-3}})",
       R"({"kind":"move","x":0.5,"y":-3.0,"x2":null,"y2":null,"durationMs":null,"keyCode":null})"},
      {R"({"MouseMove":{"x":1}})", nullptr},
      {R"({"MouseMove":{"x":"1","y":2}})", nullptr},
      {R"({"MouseMove":null})", nullptr},
      {R"({"Wheel":{"dx":0,"dy":120}})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":960.0,"durationMs":120,"keyCode":null})"},
      {R"({"Wheel":{"dy":1000}})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":400.0,"durationMs":120,"keyCode":null})"},
      {R"({"Wheel":{"dy":-1000}})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":2000.0,"durationMs":120,"keyCode":null})"},
      {R"({"Wheel":{"dx":5}})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":1200.0,"durationMs":120,"keyCode":null})"},
      {R"({"Wheel":{"dy":"120"}})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":1200.0,"durationMs":120,"keyCode":null})"},
      {R"({"Wheel":7})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":1200.0,"durationMs":120,"keyCode":null})"},
      {R"({"Wheel":{"dy":-0.25}})",
       R"({"kind":"swipe","x":540.0,"y":1200.0,"x2":540.0,"y2":1200.5,"durationMs":120,"keyCode":null})"},
      {R"({"KeyDownCode":{"code":"KeyA"}})",
       R"({"kind":"key","x":0.0,"y":0.0,"x2":null,"y2":null,"durationMs":null,"keyCode":null})"},
      {R"({"KeyDownCode":{"code":"Escape"}})",
       R"({"kind":"key","x":0.0,"y":0.0,"x2":null,"y2":null,"durationMs":null,"keyCode":111})"},
      {R"({"KeyDownCode":{"code":3}})", nullptr},
      {R"({"KeyDownCode":{}})", nullptr},
      {R"({"MouseDown":{"button":"Left"}})", nullptr},
      {R"({"MouseUp":{"button":"Left"}})", nullptr},
      {R"({"KeyUpCode":{"code":"Enter"}})", nullptr},
      {R"({"TextInput":{"text":"hi"}})", nullptr},
      {R"({"MouseMoveRel":{"dx":1,"dy":1}})", nullptr},
      // The first event name in the fixed order decides.
      {R"({"Wheel":{"dy":120},"MouseMove":{"x":1,"y":2}})",
       R"({"kind":"move","x":1.0,"y":2.0,"x2":null,"y2":null,"durationMs":null,"keyCode":null})"},
      {R"({"Wheel":{"dy":120},"MouseDown":{"button":"Left"}})", nullptr},
      {"[]", nullptr},
      {"\"MouseMove\"", nullptr},
      {"not json", nullptr},
      {R"({"MouseMove":{"x":1,"y":2})", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // eventJson is a string that itself contains JSON, so the event text is quoted once more.
    auto r = call("controlled_handle_inpt", "{\"eventJson\":" + json::quote(c.event) + "}");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(field(r, "pendingGestures"), c.gesture ? "1" : "0");
    // The pop also empties the queue for the next case. All cases share one store, and the count
    // above expects to start from 0.
    EXPECT_EQ(pop(), c.gesture ? c.gesture : "null");
  }
  // Unlike an injected tap, input events queue gestures without switching the mode on.
  EXPECT_EQ(status_field("enabled"), "false");
}

// Calls the lookup directly, without a command. Different case, a trailing space or a mere prefix
// of a known name finds nothing. Such a nullopt is what appears as a null keyCode in a queued key
// gesture.
TEST_F(ControlledTest, KeyCodeNamesMatchExactly) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"Home", 3},       {"Back", 4},         {"Enter", 66},       {"Escape", 111},    {"ArrowUp", 19},
      {"Backspace", 67}, {"ArrowDown", 20},   {"ArrowLeft", 21},   {"ArrowRight", 22}, {"escape", std::nullopt},
      {"Enter ", std::nullopt}, {"Arrow", std::nullopt}, {"", std::nullopt}, {"NumpadEnter", std::nullopt}};
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(key_code_for_name(name), code) << name;
  }
}

// lastError is cleared by an event that queues a gesture, not by any handled event: MouseDown
// queues nothing and leaves the refusal in place, while an empty Wheel queues a swipe and removes
// it.
TEST_F(ControlledTest, GesturesFromInputClearTheLastError) {
  call("controlled_set_enabled", R"({"enabled":true})");
  call("controlled_handle_inpt", R"({"eventJson":"{\"MouseDown\":{\"button\":\"Left\"}}"})");
  EXPECT_EQ(status_field("lastError"), json::quote(kRefusal));
  auto r = call("controlled_handle_inpt", R"({"eventJson":"{\"Wheel\":{}}"})");
  EXPECT_EQ(field(r, "lastError"), "null");
  EXPECT_EQ(field(r, "enabled"), "false");
}

// A frame's metadata is stored whether or not capture is ready. With capture ready, the same
// command also marks capture as running and clears lastError, and the mode need not be on for
// that.
TEST_F(ControlledTest, FrameMetaStartsCaptureOnlyWhenReady) {
  // ptsMs is the largest unsigned 64-bit value. A double cannot hold it exactly, so it must pass
  // through parsing and writing as an integer to come back with the same digits.
  const std::string frame = R"({"width":720,"height":1280,"ptsMs":18446744073709551615,"format":"JPEG-fallback"})";
  const std::string stored = R"({"width":720,"height":1280,"ptsMs":18446744073709551615,"format":"JPEG-fallback"})";
  call("controlled_set_enabled", R"({"enabled":true})");
  auto r = call("controlled_push_frame_meta", frame);
  EXPECT_EQ(r.json, status_json(false, false, false, false, json::quote(kRefusal), stored, 0));

  // Readiness alone does not start capture. The next frame does, as the following status shows.
  r = call("controlled_set_capture_ready", R"({"ready":true})");
  EXPECT_EQ(field(r, "captureRunning"), "false");
  r = call("controlled_push_frame_meta", R"({"width":1,"height":2,"ptsMs":3,"format":"x"})");
  EXPECT_EQ(r.json, status_json(false, true, false, true, "null", R"({"width":1,"height":2,"ptsMs":3,"format":"x"})", 0));

  r = call("controlled_set_a11y_ready", R"({"ready":true})");
  EXPECT_EQ(field(r, "a11yReady"), "true");
  EXPECT_EQ(field(r, "captureRunning"), "true");
  // Withdrawing readiness stops a running capture at once, without waiting for another frame.
  r = call("controlled_set_capture_ready", R"({"ready":false})");
  EXPECT_EQ(field(r, "captureRunning"), "false");

  // Switching off stops capture but keeps the readiness flags and the frame.
  call("controlled_set_capture_ready", R"({"ready":true})");
  // Starts capture again, so that switching off below has something to stop.
  call("controlled_push_frame_meta", frame);
  r = call("controlled_set_enabled", R"({"enabled":false})");
  EXPECT_EQ(r.json, status_json(false, true, true, false, "null", stored, 0));

  EXPECT_EQ(call("controlled_push_frame_meta", R"({"width":-1,"height":2,"ptsMs":3,"format":"x"})").json,
            json::quote("invalid args `width` for command `controlled_push_frame_meta`: invalid value: integer `-1`, "
                        "expected u32"));
}

// Two checks refuse a start, in this order: first the mode must be on, then the platform must
// support capture. Neither refusal is written to lastError, so the status still shows the earlier
// text from the refused enable.
TEST_F(ControlledTest, StartCaptureIsRefusedWithoutChange) {
  auto r = call("controlled_start_capture", R"({"start":true})");
  EXPECT_EQ(r.json, json::quote("请先开启被控模式"));
  call("controlled_set_enabled", R"({"enabled":true})");
  // The tap is what gets past the first check, because the enable above was refused. It also
  // accounts for the one pending gesture in both statuses below.
  tap(1);
  r = call("controlled_start_capture", R"({"start":true})");
  EXPECT_EQ(r.json, json::quote("当前平台不支持屏幕采集被控"));
  EXPECT_EQ(call("controlled_get_status").json, status_json(true, false, false, false, json::quote(kRefusal), "null", 1));

  // These three calls prepare the stop: capture becomes ready, a frame sets it running and clears
  // lastError, and another refused enable fills lastError again.
  call("controlled_set_capture_ready", R"({"ready":true})");
  call("controlled_push_frame_meta", R"({"width":1,"height":1,"ptsMs":1,"format":"f"})");
  call("controlled_set_enabled", R"({"enabled":true})");
  r = call("controlled_start_capture", R"({"start":false})");
  // Stopping is allowed where starting is not. It ends capture and clears lastError, but leaves
  // the mode, the readiness flag, the last frame and the queued tap as they were.
  EXPECT_EQ(r.json, status_json(true, true, false, false, "null", R"({"width":1,"height":1,"ptsMs":1,"format":"f"})", 1));
}

// After the store is poisoned every command on it answers the same error, including those that
// merely read.
TEST_F(ControlledTest, PoisonedStoreRefusesEveryCommand) {
  stores.controlled->TEST_poison();
  // The arguments are all well formed, so the refusal comes from the store and not from reading
  // them. The enqueue would otherwise be refused because the mode is off, so its answer also shows
  // that the lock is checked before the mode.
  const std::pair<const char*, const char*> calls[] = {
      {"controlled_get_status", "{}"},
      {"controlled_set_enabled", R"({"enabled":false})"},
      {"controlled_set_capture_ready", R"({"ready":true})"},
      {"controlled_set_a11y_ready", R"({"ready":true})"},
      {"controlled_start_capture", R"({"start":false})"},
      {"controlled_push_frame_meta", R"({"width":1,"height":1,"ptsMs":1,"format":"f"})"},
      {"controlled_enqueue_gesture", R"({"gesture":["tap",1,2,null,null,null,null]})"},
      {"controlled_pop_gesture", "{}"},
      {"controlled_handle_inpt", R"({"eventJson":"{\"Wheel\":{}}"})"},
      {"controlled_inject_tap", R"({"x":1,"y":2})"},
  };
  for (const auto& [name, payload] : calls) {
    EXPECT_EQ(call(name, payload).json, json::quote("internal lock poisoned")) << name;
  }
}

}  // namespace
}  // namespace tv
