// Every command through the dispatcher, in sequences: one input is a program of up to 16
// calls against fresh stores. Each call names a command (or a near miss of a name) and
// builds its payload from the input: as an object, as the record's array form, with one
// field mangled, or as raw text (commands without paths or addresses only). Ids come back
// from earlier answers, so later calls reach keyed sessions, open transfers and SSH
// sessions.
//
// Checked on every answer: one JSON value, a string on failure. Checked against a model
// of the sessions: the key state the answers imply, every sealed frame opening under the
// key the peer derived with this side's role and a nonce never used before, and frames
// from the peer opening exactly when they carry the other role.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "src/base/json.h"
#include "src/base/utf8.h"
#include "tests/fuzz/dispatch_rig.h"

namespace {

using tv::json::quote;

// One member of a JSON object. The key is plain text that object() quotes; json is finished JSON
// text that goes in unchanged, so a string value must be quoted by whoever fills it.
struct Field {
  std::string key;
  std::string json;
};

// Runs one fuzz input as a sequence of calls. For each step one_call picks a command, build makes
// its payload and notes in an Expect what the answer must look like, the dispatcher answers, and
// learn compares the answer with the model and updates it. The model is sessions_, gone_ and
// send_ids_; it starts empty with each Program, as does world_, so the two agree from the first
// call on.
class Program {
 public:
  // Enough for a key exchange, a transfer and a terminal session; short enough that the
  // fuzzer runs many programs.
  static constexpr int kSteps = 16;

  Program(FuzzedDataProvider& in, fuzz::Sandbox& sandbox) : in_(in), sandbox_(sandbox) {}

  void run() {
    // A step begun on the last bytes still completes: an exhausted provider yields the lowest
    // value of a range and empty strings.
    for (int step = 0; step < kSteps && in_.remaining_bytes() > 0; ++step) one_call();
  }

 private:
  FuzzedDataProvider& in_;
  fuzz::Sandbox& sandbox_;
  fuzz::World world_;
  // The sessions the model holds, in order of creation. learn adds and erases here, which
  // invalidates pointers from find().
  std::vector<fuzz::Session> sessions_;
  std::vector<std::string> gone_;  // ids of replaced sessions
  // Filled by successful file_send_begin calls and not emptied, so later calls also name transfers
  // that are already finished.
  std::vector<std::string> send_ids_;
  bool mangled_ = false;  // the current call's record had a field replaced or dropped

  // ---- values ----
  std::string text(std::size_t max = 64) { return quote(tv::utf8::lossy(in_.ConsumeRandomLengthString(max))); }
  // Returns the option as it stands, without quotes: number literals can be used directly, strings
  // need quote(). The list must not be empty, since the upper bound is size - 1.
  std::string pick(std::initializer_list<const char*> options) {
    std::vector<const char*> v(options);
    return v[in_.ConsumeIntegralInRange<std::size_t>(0, v.size() - 1)];
  }
  std::string number() {
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0: return std::to_string(in_.ConsumeIntegral<std::uint8_t>());
      case 1: return std::to_string(in_.ConsumeIntegral<std::uint32_t>());
      case 2: return std::to_string(in_.ConsumeIntegral<std::uint64_t>());
      // Literals the integer cases cannot give: a sign, a fraction, an exponent, and 2^32 and
      // 2^64, each one past the largest 32-bit and 64-bit value.
      default: return pick({"-1", "1.5", "0", "4294967296", "18446744073709551616", "1e3", "-0"});
    }
  }
  std::string boolean() { return in_.ConsumeBool() ? "true" : "false"; }
  std::vector<std::uint8_t> bytes(std::size_t max = 512) {
    // The length is drawn first; when less input is left than that, the result is shorter.
    return in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, max));
  }
  std::string b64() {
    if (in_.ConsumeIntegralInRange(0, 7) == 0) return text(32);  // anything, strictly refused
    return quote(tv::base64::encode(bytes()));
  }

  fuzz::Session* session_at(std::size_t n) { return n < sessions_.size() ? &sessions_[n] : nullptr; }
  // Null for an id the model does not hold. The pointer is good only until sessions_ changes.
  fuzz::Session* find(std::string_view id) {
    for (auto& s : sessions_) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  std::string session_id() {
    // The two extra values reach past the live sessions. With two sessions n runs from 0 to 4: 0
    // and 1 are live, 2 is the session replaced last (a fixed id while none has been replaced), 3
    // and 4 are fixed ids.
    const auto n = in_.ConsumeIntegralInRange<std::size_t>(0, sessions_.size() + 2);
    if (n < sessions_.size()) return sessions_[n].id;
    if (n == sessions_.size() && !gone_.empty()) return gone_.back();
    return pick({"nope", "", "00000000-0000-4000-8000-000000000000"});
  }
  std::string room() { return in_.ConsumeBool() ? pick({"room-a", "room-b", ""}) : text(16); }
  std::string transfer_id() {
    if (!send_ids_.empty() && in_.ConsumeBool()) return quote(send_ids_[in_.ConsumeIntegralInRange<std::size_t>(0, send_ids_.size() - 1)]);
    // Ids travel as strings. The list holds the largest 64-bit value and the one after it, as well
    // as texts that are no plain number.
    return quote(pick({"1", "2", "0", "18446744073709551615", "18446744073709551616", "-1", "x", "", " 1"}));
  }
  // A file or folder name: anything but a separator, so that it stays in its folder.
  std::string name() {
    std::string n = tv::utf8::lossy(in_.ConsumeRandomLengthString(48));
    std::erase(n, '/');
    // Replaces the drawn name about half the time. The options hold no slash either, so the rule
    // above still stands.
    if (in_.ConsumeBool()) n = pick({"a.txt", "..", ".", "", "x.part", "a\\b", "\xE6\x96\x87.png", "con"});
    // 300 bytes is more than the 255 that common file systems allow for one name.
    if (in_.ConsumeIntegralInRange(0, 15) == 0) n = std::string(300, 'n');
    return quote(n);
  }
  std::string file_path() {
    // Only the choice comes from the input, never the path text, so the commands are pointed at
    // known places below the sandbox.
    return quote(sandbox_.path(pick({"files/empty", "files/small.txt", "files/sub/a.bin", "files/chunked.bin",
                                     "files/link", "files/sub", "files/missing", "", "work/in/x"})));
  }
  std::string dir_path() {
    return quote(sandbox_.path(pick({"files", "files/sub", "files/sub/loop", "files/missing", "files/small.txt", ""})));
  }
  std::string work_dir() {
    // Called here so that each builder that passes a work folder has done it before the command
    // runs.
    sandbox_.touched();
    return quote(sandbox_.path(pick({"work/tmp", "work/inbox", "work/a/b/c", "files/small.txt/x", ""})));
  }
  std::string event_json() {
    // The event is JSON text inside a JSON string, so each case is quoted once more as a whole:
    // the inner quotes arrive escaped and the command has to parse a second time.
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0: return text(128);
      case 1:
        return quote(pick({R"({"MouseMove":{"x":0.5,"y":0.25}})", R"({"MouseDown":{"button":0}})",
                           R"({"Wheel":{"dx":0,"dy":-3}})", R"({"KeyDownCode":{"code":"KeyA"}})",
                           R"({"Text":{"s":"h\u00e9"}})", "[]", "{", "null", R"({"a":1,"b":2})", "{}"}));
      // number() also gives values such as -1 and 1e3, so the coordinates go far outside the 0 to
      // 1 of the fixed sample.
      case 2: return quote(R"({"MouseMove":{"x":)" + number() + R"(,"y":)" + number() + "}}");
      default: return quote(R"({"KeyDownCode":{"code":)" + text(16) + "}}");
    }
  }

  // A frame from the peer for a keyed session, or other bytes; none when no session is keyed.
  std::string peer_frame(const fuzz::Session& s, bool& expect_open, std::vector<std::uint8_t>& plain,
                         tv::wire::Tag& tag, std::uint64_t& header) {
    // The role the frame claims, drawn freely so that frames with this side's own role are tried
    // as well.
    const bool role = in_.ConsumeBool();
    // Bit 63 of the counter carries the role, so it is cleared here and set again when sealing if
    // role is true.
    const std::uint64_t counter = in_.ConsumeIntegral<std::uint64_t>() & ~(std::uint64_t{1} << 63);
    const tv::wire::Tag tags[] = {tv::wire::kVideo, tv::wire::kVideo2, tv::wire::kChat, tv::wire::kFile,
                                  tv::wire::kInput, tv::wire::Tag{0xFF, 'A', 0, 0x80}};
    // The last entry is a tag that is not valid UTF-8.
    tag = tags[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(tags) - 1)];
    header = in_.ConsumeIntegral<std::uint64_t>();
    plain = bytes(256);
    auto frame = tv::wire::encrypt_tagged(s.key, counter | (role ? std::uint64_t{1} << 63 : 0), tag, header, plain);
    if (!frame) fuzz::fault("peer sealing failed");
    // Only the other side's role may open. With is_controller true, a frame with bit 63 clear
    // opens and one with it set is refused, although both are sealed under the right key.
    expect_open = role != s.is_controller;
    // Two of the six values damage the frame: 0 flips a single bit at any position, 1 cuts off at
    // least one byte. Either must be refused whatever the role was. The other four leave the frame
    // and the expectation alone.
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        (*frame)[in_.ConsumeIntegralInRange<std::size_t>(0, frame->size() - 1)] ^= 1 << in_.ConsumeIntegralInRange(0, 7);
        expect_open = false;
        break;
      case 1:
        frame->resize(in_.ConsumeIntegralInRange<std::size_t>(0, frame->size() - 1));
        expect_open = false;
        break;
      default: break;
    }
    return tv::base64::encode(*frame);
  }

  // ---- payloads ----
  std::string object(const std::vector<Field>& fields) {
    std::string s = "{";
    // A length above 1 means that something follows the opening brace, so the comma goes before
    // each field but the first.
    for (const auto& f : fields) s += (s.size() > 1 ? "," : "") + quote(f.key) + ":" + f.json;
    return s + "}";
  }
  // A record as an object or as its array form, one field mangled at times.
  std::string record(std::vector<Field> fields) {
    // Forms 0 to 3 send the record as it is, 4 adds an unknown field, 5 sends the array form, 6
    // replaces one value and 7 drops one field.
    const int form = in_.ConsumeIntegralInRange(0, 7);
    // Never another text: what the model reads from a call must stay what was sent.
    if (form == 6 && !fields.empty()) {
      mangled_ = true;
      // None of these is a JSON string, so a replaced sessionId cannot name another session.
      fields[in_.ConsumeIntegralInRange<std::size_t>(0, fields.size() - 1)].json =
          pick({"null", "0", "-1", "1.5", "[]", "{}", "true"});
    } else if (form == 7 && !fields.empty()) {
      mangled_ = true;
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(in_.ConsumeIntegralInRange<std::size_t>(0, fields.size() - 1)));
    }
    if (form == 5) {
      std::string s = "[";
      // The keys are dropped and position alone tells the values apart, so builders must list
      // fields in the order in which the record declares them.
      for (const auto& f : fields) s += (s.size() > 1 ? "," : "") + f.json;
      return s + "]";
    }
    // mangled_ stays false: the fields that were sent are intact, so learn still judges the
    // answer.
    if (form == 4) fields.push_back({"extra", R"([1,{"sessionId":null}])"});
    return object(fields);
  }
  // For commands that take their record under "args". Those with a flat payload call object()
  // directly and are never mangled.
  std::string args(std::vector<Field> fields) { return object({{"args", record(std::move(fields))}}); }

  // ---- one call ----
  void one_call() {
    auto commands = tv::all_commands();
    // The range includes commands.size() itself, which stands for a name that is not in the table.
    const auto n = in_.ConsumeIntegralInRange<std::size_t>(0, commands.size());
    std::string name = n < commands.size() ? std::string(commands[n].name)
                                           : pick({"Greet", "greet ", "gree", "e2e_", "", "file_send_begin\n"});
    const bool raw = in_.ConsumeIntegralInRange(0, 9) == 0 && !no_raw(name);
    std::string payload;
    Expect expect;
    // Cleared before build, because record() sets it while the payload is made.
    mangled_ = false;
    if (raw) {
      payload = in_.ConsumeRandomLengthString(256);
    } else {
      payload = build(name, expect);
    }
    // A payload that is not JSON ends this call only; the program goes on with the next step.
    auto doc = tv::json::parse(payload);
    if (!doc) return;
    fuzz::Answer a = fuzz::checked(world_.dispatcher.call(name, tv::Payload::from_json(std::move(doc))), name);
    // After a raw or mangled payload the model cannot tell what the command was asked, so only the
    // general checks in fuzz::checked apply.
    if (!raw && !mangled_) learn(name, a, expect);
  }

  // Commands whose payload is never left to the input: paths and addresses stay in the
  // sandbox and on loopback, and what changes the sessions is seen by the model.
  static bool no_raw(std::string_view name) {
    // Names are matched exactly. A new command that takes a path or an address, or that changes a
    // session's key or role, has to be added here, or raw payloads will reach it.
    for (std::string_view p : {"screenshot_save", "file_send_begin", "file_list_dir", "file_receive_begin",
                               "list_received_files", "clipboard_save_image", "wol_send", "e2e_kex_generate",
                               "e2e_kex_derive", "e2e_set_role"}) {
      if (name == p) return true;
    }
    return false;
  }

  // What the model expects of the answer, where it knows.
  struct Expect {
    // Empty for commands without a session; find() then gives null and learn makes no check that
    // needs one.
    std::string session;  // the call's session id
    std::string peer_hex;
    bool frame = false;   // a sealed frame comes back on success
    // Empty when the answer itself is the frame, as a plain string.
    std::string frame_key;  // the key of the frame in an object answer
    bool decrypt = false;
    // Means something only when decrypt is set.
    bool expect_open = false;
    std::vector<std::uint8_t> plain;
    tv::wire::Tag tag{};
    std::uint64_t header = 0;
    std::string room;
    std::string role;
  };

  std::string build(const std::string& name, Expect& e) {
    // Draws an id and notes it in the same step, so the model looks up the session that was really
    // sent. Braced lists are evaluated from left to right, so the input is consumed in field
    // order.
    auto sid = [&] {
      e.session = session_id();
      return quote(e.session);
    };
    if (name == "greet") return object({{"name", text()}});
    if (name == "clipboard_write_text") return object({{"text", text()}});
    if (name == "screenshot_save") {
      sandbox_.touched();
      return object({{"filename", name_or_text()}, {"base64Png", b64()}});
    }
    if (name == "secure_store_get" || name == "secure_store_delete") return object({{"key", text(16)}});
    if (name == "secure_store_set") return object({{"key", text(16)}, {"value", text()}});
    if (name == "e2e_kex_generate") {
      std::string r = room();
      e.room = r;
      return args({{"roomId", r}});
    }
    if (name == "e2e_kex_derive") {
      // The rig's own key is listed three times, so a session gets its key often enough for later
      // calls to seal. The others try a wrong length, a character that is no hex digit, and the
      // same key in capitals.
      std::string hex = pick({"peer", "peer", "peer", "zero", "short", "nonhex", "upper"});
      if (hex == "peer") e.peer_hex = fuzz::peer_public_hex();
      else if (hex == "zero") e.peer_hex = std::string(64, '0');
      else if (hex == "short") e.peer_hex = std::string(63, 'a');
      else if (hex == "nonhex") e.peer_hex = std::string(63, 'a') + "g";
      else {
        e.peer_hex = fuzz::peer_public_hex();
        std::transform(e.peer_hex.begin(), e.peer_hex.end(), e.peer_hex.begin(), ::toupper);
      }
      return args({{"sessionId", sid()}, {"peerPubkeyHex", quote(e.peer_hex)}});
    }
    if (name == "e2e_set_role") {
      e.role = pick({"controller", "controlled", "controlled", "Controller", ""});
      return args({{"sessionId", sid()}, {"role", quote(e.role)}});
    }
    if (name == "e2e_encrypt_chat") return sealing(e, args({{"sessionId", sid()}, {"text", text(256)}, {"tsMs", number()}}));
    if (name == "e2e_encrypt_input") return sealing(e, args({{"sessionId", sid()}, {"eventJson", event_json()}}));
    if (name == "e2e_encrypt_clip") return sealing(e, args({{"sessionId", sid()}, {"text", text()}}));
    if (name == "e2e_encrypt_clip_image") return sealing(e, args({{"sessionId", sid()}, {"imageB64", b64()}}));
    if (name == "e2e_encrypt_audio") {
      return sealing(e, args({{"sessionId", sid()}, {"tag", quote(pick({"AUD2", "AUDO", "aud2", "VIDE"}))}, {"pcmB64", b64()}}));
    }
    if (name == "e2e_encrypt_video") {
      std::vector<Field> f{{"sessionId", sid()}, {"jpegB64", b64()}};
      if (in_.ConsumeBool()) f.push_back({"keyframe", boolean()});
      return sealing(e, args(f));
    }
    if (name == "e2e_decrypt_wire") {
      // The id is drawn before the frame because peer_frame seals under that session's key.
      std::string id = session_id();
      e.session = id;
      fuzz::Session* s = find(id);
      std::string wire;
      // Only a keyed session has a key to seal with. Otherwise random bytes are sent and decrypt
      // stays false, so learn does not judge whether they opened.
      if (s && s->state == fuzz::Session::State::Keyed && in_.ConsumeBool()) {
        wire = peer_frame(*s, e.expect_open, e.plain, e.tag, e.header);
        e.decrypt = true;
      } else {
        wire = tv::base64::encode(bytes(96));
      }
      // Built with object() rather than args(), so the record is never mangled and the frame stays
      // paired with its expectation.
      return object({{"args", object({{"sessionId", quote(id)}, {"wireB64", quote(wire)}})}});
    }
    if (name == "get_bandwidth_stats") return object({{"sessionId", sid()}});
    if (name == "file_send_begin") {
      // The answer is an object here; learn takes the frame from this member and the transfer id
      // from "id".
      e.frame_key = "metaWireB64";
      return sealing(e, args({{"sessionId", sid()}, {"path", file_path()}}));
    }
    if (name == "file_send_chunk") {
      return sealing(e, args({{"sessionId", sid()}, {"id", transfer_id()}, {"idx", number()}}));
    }
    if (name == "file_send_done") return sealing(e, args({{"sessionId", sid()}, {"id", transfer_id()}}));
    if (name == "file_send_finish") return args({{"id", transfer_id()}});
    if (name == "file_parse_resume") return args({{"recordB64", b64()}});
    if (name == "file_encrypt_plain") return sealing(e, args({{"sessionId", sid()}, {"plainB64", b64()}}));
    if (name == "file_list_dir") {
      std::vector<Field> f{{"path", dir_path()}};
      if (in_.ConsumeBool()) f.push_back({"maxFiles", number()});
      return args(f);
    }
    if (name == "file_receive_begin") {
      // The two folders are drawn separately, so they may differ or be the same.
      std::vector<Field> f{{"id", transfer_id()}, {"name", name_or_text()},
                           {"totalChunks", pick({"0", "1", "2", "3", "2097153"})}, {"tempDir", work_dir()},
                           {"inboxDir", work_dir()}};
      if (in_.ConsumeBool()) f.push_back({"size", pick({"0", "1", "32768", "32769", "65536", "999999999999999"})});
      return args(f);
    }
    if (name == "clipboard_save_image") {
      sandbox_.touched();
      return args({{"inboxDir", work_dir()}, {"name", name_or_text()}, {"dataB64", b64()}});
    }
    if (name == "file_receive_chunk") {
      sandbox_.touched();
      std::string data = "[";
      // The data goes as a JSON array of numbers, not as base64: bytes 1 and 2 give [1,2], no
      // bytes give [].
      for (auto b : bytes(in_.ConsumeBool() ? 300 : 16)) data += (data.size() > 1 ? "," : "") + std::to_string(b);
      return args({{"id", transfer_id()}, {"idx", pick({"0", "1", "2", "4294967295"})}, {"data", data + "]"}});
    }
    if (name == "file_receive_done" || name == "file_receive_missing" || name == "file_receive_cancel") {
      sandbox_.touched();
      return args({{"id", transfer_id()}});
    }
    if (name == "file_receive_reset") {
      sandbox_.touched();
      return object({});
    }
    if (name == "list_received_files") return object({{"inboxDir", work_dir()}});
    if (name == "controlled_set_enabled") return object({{"enabled", boolean()}});
    if (name == "controlled_set_capture_ready" || name == "controlled_set_a11y_ready") return object({{"ready", boolean()}});
    if (name == "controlled_start_capture") return object({{"start", boolean()}});
    if (name == "controlled_push_frame_meta") {
      return object({{"width", number()}, {"height", number()}, {"ptsMs", number()}, {"format", text(8)}});
    }
    if (name == "controlled_enqueue_gesture") {
      std::vector<Field> f{{"kind", quote(pick({"tap", "move", "swipe", "key", "other"}))}, {"x", number()}, {"y", number()}};
      if (in_.ConsumeBool()) f.push_back({"x2", number()});
      if (in_.ConsumeBool()) f.push_back({"durationMs", number()});
      if (in_.ConsumeBool()) f.push_back({"keyCode", number()});
      // The optional fields before it may be missing, so in the array form a keyCode can stand
      // where x2 is expected.
      return object({{"gesture", record(f)}});
    }
    if (name == "controlled_handle_inpt") return object({{"eventJson", event_json()}});
    if (name == "controlled_inject_tap") {
      std::vector<Field> f{{"x", number()}, {"y", number()}};
      if (in_.ConsumeBool()) f.push_back({"durationMs", number()});
      return object(f);
    }
    if (name == "terminal_ssh_connect") {
      e.frame_key = "connectWireB64";
      std::vector<Field> f{{"sessionId", sid()}, {"host", text(16)}, {"port", number()}, {"username", text(16)},
                           {"authType", quote(pick({"password", "key", "privateKey", "none"}))}};
      // Each optional text is absent, null or a string, independently of authType, so "password"
      // without a password occurs and is refused by ssh_connect_config.
      for (const char* k : {"password", "privateKey", "hostFingerprint"}) {
        if (in_.ConsumeBool()) f.push_back({k, in_.ConsumeBool() ? "null" : text()});
      }
      return sealing(e, args(f));
    }
    // Refused until a connect for the same session has succeeded. The model does not track
    // terminals, so it accepts that refusal and checks only the frames that come back.
    if (name == "terminal_ssh_command") return sealing(e, args({{"sessionId", sid()}, {"cmd", text()}}));
    if (name == "terminal_ssh_disconnect") return sealing(e, args({{"sessionId", sid()}}));
    if (name == "wol_send") {
      std::vector<Field> f{{"mac", quote(pick({"AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff", "aabbccddeeff", "zz", ""}))}};
      if (in_.ConsumeBool()) f.push_back({"broadcastAddr", pick({"null", "\"127.0.0.1\"", "\"255.255.255.255\"",
                                                               "\"192.168.1.255\"", "\"not an ip\""})});
      if (in_.ConsumeBool()) f.push_back({"port", pick({"null", "9", "7", "0", "65535", "65536", "-1"})});
      return args(f);
    }
    if (name == "audio_decode_audo") {
      // Longer than the 512 bytes to which b64() is limited.
      if (in_.ConsumeIntegralInRange(0, 7) == 0) return args({{"packetB64", quote(tv::base64::encode(std::vector<std::uint8_t>(1920, 1)))}});
      return args({{"packetB64", b64()}});
    }
    // Reached by names without a builder above, near misses among them; they get an empty object.
    return object({});
  }

  std::string name_or_text() { return in_.ConsumeBool() ? name() : text(24); }

  std::string sealing(Expect& e, std::string payload) {
    // From here on a successful answer has to hold a frame that learn can check. The payload
    // passes through unchanged.
    e.frame = true;
    return payload;
  }

  // ---- the model ----
  void learn(const std::string& name, const fuzz::Answer& a, const Expect& e) {
    using State = fuzz::Session::State;
    // Null for e2e_kex_generate, which sends no session id, and for ids the model has dropped or
    // never had.
    fuzz::Session* s = find(e.session);
    if (name == "e2e_kex_generate" && a.ok()) {
      std::string id(a.value().find("sessionId")->str);
      std::string hex(a.value().find("localPubkeyHex")->str);
      std::string room_text;
      // e.room is JSON text; it is decoded so that rooms are compared by name and not by the way
      // they were escaped.
      if (auto d = tv::json::parse(e.room)) room_text = std::string(d->root().str);
      for (const auto& other : sessions_) {
        // A room that still has a waiting session must get that one back; any other id is a fault.
        if (other.room == room_text && other.state == State::Waiting && other.id != id) {
          fuzz::fault("generate did not answer the room's waiting session");
        }
      }
      // A known id means that nothing new was made: the session must still be waiting with the
      // public key it had, and the model stays as it is.
      if (fuzz::Session* same = find(id)) {
        if (same->state != State::Waiting || same->local_hex != hex) fuzz::fault("generate answered a session that was not waiting");
        return;
      }
      // A new id replaces the room's older sessions. Waiting ones were ruled out by the loop
      // above, so what goes is keyed or spent; the ids stay in gone_ so that later calls can try
      // them.
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->room == room_text) {
          gone_.push_back(it->id);
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
      sessions_.push_back({id, room_text, hex});
      return;
    }
    if (!s) {
      if (e.frame && a.ok() && !e.session.empty() && e.session != "nope") {
        // Only a session of the store can seal.
        fuzz::fault(name + " sealed for an unknown session");
      }
      return;
    }
    if (name == "e2e_kex_derive") {
      const bool good_key = e.peer_hex.size() == 64 && e.peer_hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      // A malformed key is not judged and leaves the session's state alone.
      if (!good_key) return;
      const bool zero = e.peer_hex == std::string(64, '0');
      // The checks below read the state as it was before this call, so they must come before the
      // update. A keyed session accepts a repeated derive and the model keeps its first key.
      if (s->state == State::Keyed && !a.ok()) fuzz::fault("derive on a keyed session failed");
      if (s->state == State::Spent && (a.ok() || a.error() != "kex already derived")) fuzz::fault("derive on a spent session");
      if (s->state == State::Waiting && a.reply.ok == zero) fuzz::fault("derive outcome");
      // A waiting session moves on whatever the outcome: to Keyed after a successful derive, to
      // Spent when the peer key was refused, and Spent is final.
      if (s->state == State::Waiting) {
        if (zero) {
          s->state = State::Spent;
        } else {
          s->state = State::Keyed;
          // Computed on the peer's side and not taken from the answer, so a wrong key on this side
          // shows when the next frame is checked.
          s->key = fuzz::derive_as_peer(*s);
        }
      }
      return;
    }
    if (name == "e2e_set_role" && a.ok()) {
      // Updated only on success, since a refused role leaves the old one in force. peer_frame uses
      // this to tell which frames should open.
      s->is_controller = e.role == "controller";
      return;
    }
    if (e.decrypt) {
      // Both directions count: a frame that opens when it should not is a fault, and so is one
      // that is refused when it should open.
      if (a.ok() != e.expect_open) fuzz::fault("peer frame opened " + std::string(a.ok() ? "against" : "despite") + " the model");
      if (a.ok()) {
        std::vector<std::uint8_t> plain;
        if (!tv::base64::decode(a.value().find("plainB64")->str, plain, nullptr) || plain != e.plain) fuzz::fault("plaintext");
        // The full 64-bit header has to come back unchanged as ptsMs.
        if (a.value().find("ptsMs")->u != e.header) fuzz::fault("header");
      }
      return;
    }
    // A refusal is not judged, as it can have other causes, such as a bad base64 text or a missing
    // file. Success needs a keyed session.
    if (e.frame && a.ok()) {
      if (s->state != State::Keyed) fuzz::fault(name + " sealed without a key");
      const tv::json::Value* v = &a.value();
      if (!e.frame_key.empty()) v = a.value().find(e.frame_key);
      if (!v || v->kind != tv::json::Kind::String) fuzz::fault(name + ": no frame in the answer");
      fuzz::check_sealed(*s, v->str, name);
      // Kept so that transfer_id() can name this transfer in later calls.
      if (name == "file_send_begin") send_ids_.emplace_back(a.value().find("id")->str);
    }
  }
};

fuzz::Sandbox& sandbox() {
  // Made on the first call and shared by all inputs of the process; only its work part is reset
  // between them.
  static fuzz::Sandbox s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Drops all log output, which would otherwise be produced for each call of each input.
  tv::log::set_sink([](tv::log::Stream, std::string_view) {});
  sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Before the program starts, so that files left by the previous input cannot change this one's
  // result and a failure can be replayed from its input alone.
  sandbox().reset_work();
  FuzzedDataProvider in(data, size);
  Program(in, sandbox()).run();
  return 0;
}
