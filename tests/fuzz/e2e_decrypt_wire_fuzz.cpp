// e2e_decrypt_wire through the dispatcher: argument reading, strict base64, and frames of
// any shape against a keyed session, a waiting one and an unknown id.
//
// The first byte picks how the rest is used:
//   0: the whole call payload as JSON text;
//   1: the wireB64 text for the keyed session;
//   2: frame bytes (base64-encoded here) for the keyed session;
//   3: frame bytes for the waiting session.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/shared/src/crypto/kex.h"
#include "src/base/base64.h"
#include "src/base/log.h"
#include "src/dispatch.h"
#include "src/lib.h"

namespace {

struct Rig {
  tv::Stores stores;
  tv::Env env = stores.env();
  tv::Dispatcher dispatcher{env, tv::all_commands(), nullptr};
  std::string keyed;
  std::string waiting;

  Rig() {
    tv::log::set_sink([](tv::log::Stream, std::string_view) {});
    keyed = stores.sessions->kex_generate("fuzz-room")->sessionId;
    auto peer = tv::kex::LocalKeyPair::generate();
    if (!stores.sessions->kex_derive(keyed, peer->public_key())) std::abort();
    waiting = stores.sessions->kex_generate("fuzz-waiting")->sessionId;
  }

  void run(const std::string& payload_text) {
    auto doc = tv::json::parse(payload_text);
    if (!doc) return;
    tv::Reply r = dispatcher.call("e2e_decrypt_wire", tv::Payload::from_json(std::move(doc)));
    // Every answer is one JSON value: an object on success, a string on failure.
    if (r.json.empty() || !tv::json::parse(r.json)) std::abort();
    if (!r.ok && r.json.front() != '"') std::abort();
  }
};

std::string call_for(const std::string& id, const std::string& b64text) {
  return R"({"args":{"sessionId":)" + tv::json::quote(id) + R"(,"wireB64":)" + tv::json::quote(b64text) + "}}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (mode) {
    case 0: rig.run(rest); break;
    case 1: {
      // The reader needs valid UTF-8 in a JSON string; quote() keeps bytes as they are.
      auto doc = tv::json::parse(tv::json::quote(rest));
      if (doc) rig.run(call_for(rig.keyed, rest));
      break;
    }
    case 2: rig.run(call_for(rig.keyed, tv::base64::encode(bytes))); break;
    case 3: rig.run(call_for(rig.waiting, tv::base64::encode(bytes))); break;
  }
  return 0;
}
