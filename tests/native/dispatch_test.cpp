// The command surface: name matching, input reading and its error texts, result encoding.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "src/dispatch.h"
#include "src/lib.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

// A record like the command records: required, optional and defaulted fields.
struct SampleArgs {
  // `sessionId` and `width` have neither an optional type nor a default in fields(), so a record
  // without them is refused.
  std::string sessionId;
  std::uint32_t width = 0;
  // A missing `note` and a null one both read as empty, and an empty one is written back as null.
  std::optional<std::string> note;
  // The default that applies to a missing key is the `true` given in fields(). Unlike `note`, an
  // explicit null is an error here.
  bool keyframe = true;
  static constexpr std::string_view kName = "SampleArgs";
  // The order of this tuple is part of the behaviour: it gives the positions when a record arrives
  // as an array, and the key order when one is written. The names must match the JSON keys
  // exactly.
  static auto fields() {
    return std::tuple{field("sessionId", &SampleArgs::sessionId), field("width", &SampleArgs::width),
                      field("note", &SampleArgs::note), field("keyframe", &SampleArgs::keyframe, true)};
  }
};

struct Pair {
  std::string a;
  std::string b;
  // Error texts quote this name and not the C++ one, so a wrong length reads "expected struct
  // KexDeriveArgs with 2 elements".
  static constexpr std::string_view kName = "KexDeriveArgs";
  static auto fields() { return std::tuple{field("a", &Pair::a), field("b", &Pair::b)}; }
};

// Sends the record back as it was read, which lets the tests see the defaults that were filled in.
Reply sample(const Input& in, Env&) {
  TV_READ(args, in.args<SampleArgs>());
  return ok(args);
}

Reply pair(const Input& in, Env&) {
  TV_READ(args, in.args<Pair>());
  return ok(args.a + args.b);
}

// Reads its values straight from the top level of the payload instead of from an `args` record.
// The reads run in order and the first failure is the answer, so a payload with several mistakes
// reports only the earliest.
Reply top(const Input& in, Env&) {
  TV_READ(x, in.key<double>("x"));
  TV_READ(ms, in.optional<std::uint32_t>("durationMs"));
  TV_READ(ok_flag, in.key<bool>("flag"));
  json::Writer w;
  w.begin_array();
  w.element();
  w.f64(x);
  w.element();
  // An absent duration still takes its place in the array as null, so the flag stays the third
  // element.
  if (ms) w.u64(*ms);
  else w.null();
  w.element();
  w.boolean(ok_flag);
  w.end_array();
  return Reply::success(w.take());
}

// The middle entry puts this test's own handler under the name of a real command. The two do not
// clash, because each Dispatcher is given its own table.
constexpr CommandSpec kTestCommands[] = {
    {"sample", Mode::Sync, sample}, {"e2e_kex_derive", Mode::Sync, pair}, {"top", Mode::Sync, top}};

class DispatchTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: `env` is made from `stores`, and both
  // dispatchers are made from `env`. Moving `stores` down would use it before it exists.
  Stores stores;
  Env env = stores.env();
  Dispatcher real{env, all_commands(), nullptr};
  Dispatcher test{env, kTestCommands, nullptr};

  Reply run(Dispatcher& d, std::string_view name, const std::string& payload) {
    return d.call(name, test::payload(payload));
  }
};

TEST_F(DispatchTest, GreetAnswersTheGreeting) {
  auto r = run(real, "greet", R"({"name":"x"})");
  EXPECT_TRUE(r.ok);
  // The raw string needs its own delimiter J because the text itself contains a closing
  // parenthesis followed by a quote. The outer quotes belong to the result, which is JSON text.
  EXPECT_EQ(r.json, R"J("hello, x (vorlith M0 ready)")J");
}

TEST_F(DispatchTest, NamesMatchExactly) {
  // The list covers changed case, a space or newline at either end, a name cut short, one letter
  // too many, and the empty name.
  for (std::string_view name : {"Greet", "GREET", "greet ", " greet", "gree", "greet\n", "", "greett"}) {
    // An unknown name must be reported by the return value alone. If the resolver were called as
    // well, the caller would get two answers for one command.
    Resolver never = [](Reply) { ADD_FAILURE() << "answered"; };
    EXPECT_FALSE(real.dispatch(name, test::payload(R"({"name":"x"})"), never)) << "name '" << name << "'";
  }
}

TEST_F(DispatchTest, ReadingErrors) {
  // Numbers are judged by how they are written: 2.0 is refused for a u32 although it is whole, as
  // a wrong type, while -1 and 4294967296 (one above the largest u32) are integers with a wrong
  // value. A missing key, a null and a wrong kind of value each have their own text.
  struct Case {
    const char* name;
    const char* payload;
    const char* error;
  } cases[] = {
      {"greet", R"({})", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", R"({"name":null})", "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {"greet", R"({"name":5})",
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
      {"greet", R"({"name":[1]})", "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
      {"greet", R"([])", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"e2e_kex_derive", R"({})",
       "invalid args `args` for command `e2e_kex_derive`: command e2e_kex_derive missing required key args"},
      {"e2e_kex_derive", R"({"args":["x"]})",
       "invalid args `args` for command `e2e_kex_derive`: invalid length 1, expected struct KexDeriveArgs with 2 "
       "elements"},
      {"e2e_kex_derive", R"({"args":["x","y","z"]})",
       "invalid args `args` for command `e2e_kex_derive`: invalid length 3, expected fewer elements in array"},
      {"e2e_kex_derive", R"({"args":{"a":"x"}})",
       "invalid args `args` for command `e2e_kex_derive`: missing field `b`"},
      {"e2e_kex_derive", R"({"args":{"a":"x","b":null}})",
       "invalid args `args` for command `e2e_kex_derive`: invalid type: null, expected a string"},
      {"e2e_kex_derive", R"({"args":"ab"})",
       "invalid args `args` for command `e2e_kex_derive`: invalid type: string \"ab\", expected struct KexDeriveArgs"},
      {"e2e_kex_derive", R"({"args":null})",
       "invalid args `args` for command `e2e_kex_derive`: invalid type: null, expected struct KexDeriveArgs"},
      {"e2e_kex_derive", R"({"args":{"a":"x","b":"y","a":"z"}})",
       "invalid args `args` for command `e2e_kex_derive`: duplicate field `a`"},
      {"sample", R"({"args":{"sessionId":"s","width":-1}})",
       "invalid args `args` for command `sample`: invalid value: integer `-1`, expected u32"},
      {"sample", R"({"args":{"sessionId":"s","width":4294967296}})",
       "invalid args `args` for command `sample`: invalid value: integer `4294967296`, expected u32"},
      {"sample", R"({"args":{"sessionId":"s","width":1.5}})",
       "invalid args `args` for command `sample`: invalid type: floating point `1.5`, expected u32"},
      {"sample", R"({"args":{"sessionId":"s","width":2.0}})",
       "invalid args `args` for command `sample`: invalid type: floating point `2.0`, expected u32"},
      {"sample", R"({"args":{"sessionId":"s","width":1,"keyframe":null}})",
       "invalid args `args` for command `sample`: invalid type: null, expected a boolean"},
      {"sample", R"({"args":{"sessionId":"a\"b\n","width":true}})",
       "invalid args `args` for command `sample`: invalid type: boolean `true`, expected u32"},
      {"sample", R"({"args":{"sessionId":{},"width":1}})",
       "invalid args `args` for command `sample`: invalid type: map, expected a string"},
      {"sample", R"({"args":["s"]})",
       "invalid args `args` for command `sample`: invalid length 1, expected struct SampleArgs with 4 elements"},
      {"sample", R"({"args":["s",1]})",
       "invalid args `args` for command `sample`: invalid length 2, expected struct SampleArgs with 4 elements"},
      {"top", R"({"x":"1","flag":true})", "invalid args `x` for command `top`: invalid type: string \"1\", expected f64"},
      {"top", R"({"x":1,"durationMs":-5,"flag":true})",
       "invalid args `durationMs` for command `top`: invalid value: integer `-5`, expected u32"},
      {"top", R"({"x":1})", "invalid args `flag` for command `top`: command top missing required key flag"},
      // A key given twice is refused at the top level as inside records.
      {"greet", R"({"name":"a","name":"b"})", "invalid args `name` for command `greet`: duplicate field `name`"},
      {"e2e_kex_derive", R"({"args":{"a":"x","b":"y"},"args":["x","y"]})",
       "invalid args `args` for command `e2e_kex_derive`: duplicate field `args`"},
      {"top", R"({"x":1,"flag":true,"durationMs":1,"durationMs":null})",
       "invalid args `durationMs` for command `top`: duplicate field `durationMs`"},
  };
  for (const auto& c : cases) {
    // The first letter picks the dispatcher: "greet" goes to the real table, and the other names
    // here go to the test table. A test command whose name starts with g would be sent to the
    // wrong one.
    auto r = run(c.name[0] == 'g' ? real : test, c.name, c.payload);
    EXPECT_FALSE(r.ok) << c.payload;
    // An error is returned as a JSON string, so the expected text is quoted the same way, which
    // also escapes the quotes inside it.
    EXPECT_EQ(r.json, json::quote(c.error)) << c.payload;
  }
}

TEST_F(DispatchTest, RecordsAsObjectsOrArrays) {
  // Object keys may come in another order and unknown ones are skipped; the result always follows
  // fields(). An array may leave out `keyframe`, which has a default, but must give `note`, if
  // only as null: ["s",7,null] works, while ["s",1] is refused as too short in the test above.
  struct Case {
    const char* payload;
    const char* result;
  } cases[] = {
      {R"({"args":{"sessionId":"s","width":7}})", R"({"sessionId":"s","width":7,"note":null,"keyframe":true})"},
      {R"({"extra":1,"args":{"width":7,"sessionId":"s","other":[1,2],"note":"n","keyframe":false}})",
       R"({"sessionId":"s","width":7,"note":"n","keyframe":false})"},
      {R"({"args":{"sessionId":"s","width":7,"note":null}})", R"({"sessionId":"s","width":7,"note":null,"keyframe":true})"},
      {R"({"args":["s",7,null]})", R"({"sessionId":"s","width":7,"note":null,"keyframe":true})"},
      {R"({"args":["s",4294967295,"n",false]})", R"({"sessionId":"s","width":4294967295,"note":"n","keyframe":false})"},
  };
  for (const auto& c : cases) {
    auto r = run(test, "sample", c.payload);
    EXPECT_TRUE(r.ok) << c.payload << " -> " << r.json;
    EXPECT_EQ(r.json, c.result);
  }
}

TEST_F(DispatchTest, TopLevelOptionalAndFloats) {
  // The integer 1 is accepted for an f64 and written back as 1.0, so a float stays recognisable as
  // one. A missing duration and a null one, next line, give the same result.
  EXPECT_EQ(run(test, "top", R"({"x":1,"flag":false})").json, "[1.0,null,false]");
  EXPECT_EQ(run(test, "top", R"({"x":0.1,"durationMs":null,"flag":true})").json, "[0.1,null,true]");
  EXPECT_EQ(run(test, "top", R"({"x":-2.5e-7,"durationMs":300,"flag":true})").json, "[-2.5e-7,300,true]");
  // Keys the command does not read are ignored, given twice or not.
  EXPECT_EQ(run(test, "top", R"({"x":1,"flag":true,"other":1,"other":2})").json, "[1.0,null,true]");
}

TEST_F(DispatchTest, BytePayloadIsRefused) {
  // A payload of raw bytes has no keys to look up, so the first key the command reads is the one
  // named in the error.
  auto r = real.call("greet", Payload::from_bytes());
  EXPECT_EQ(r.json, json::quote("invalid args `name` for command `greet`: command greet expected a value for key "
                                "name but the IPC call used a bytes payload"));
}

TEST_F(DispatchTest, TableHoldsOnlyKnownNames) {
  // Every name in the table is one of the 47 of the command surface, or one added since.
  static const std::set<std::string_view> known = {
      "greet", "clipboard_write_text", "clipboard_read_text", "screenshot_save", "secure_store_get",
      "secure_store_set", "secure_store_delete", "e2e_kex_generate", "e2e_kex_derive", "e2e_set_role",
      "e2e_encrypt_chat", "e2e_encrypt_input", "e2e_encrypt_clip", "e2e_encrypt_clip_image", "e2e_encrypt_audio",
      "e2e_encrypt_video", "e2e_decrypt_wire", "get_bandwidth_stats", "file_send_begin", "file_send_chunk",
      "file_send_done", "file_send_finish", "file_parse_resume", "file_encrypt_plain", "file_list_dir",
      "file_receive_begin", "file_receive_chunk", "file_receive_done", "file_receive_missing",
      "file_receive_cancel", "list_received_files", "controlled_get_status", "controlled_set_enabled",
      "controlled_set_capture_ready", "controlled_set_a11y_ready", "controlled_start_capture",
      "controlled_push_frame_meta", "controlled_enqueue_gesture", "controlled_pop_gesture",
      "controlled_handle_inpt", "controlled_inject_tap", "terminal_ssh_connect", "terminal_ssh_command",
      "terminal_ssh_disconnect", "wol_send", "audio_decode_audo", "audio_session_activate",
      "clipboard_save_image", "file_receive_reset"};
  // A set drops repeated entries, so this count catches a name typed twice in the list above. It
  // must rise with each name added there: the 47 and the two at the end make 49.
  ASSERT_EQ(known.size(), 49U);
  std::set<std::string_view> seen;
  // The check runs one way: a table entry must be in the list, but a listed name may be absent
  // from the table.
  for (const auto& c : all_commands()) {
    EXPECT_TRUE(known.count(c.name)) << c.name;
    // insert() reports false when the name was already there, which is how a command registered
    // twice is found.
    EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
  }
}

}  // namespace
}  // namespace tv
