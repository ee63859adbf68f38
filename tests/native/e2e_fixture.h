// A session store driven through the real dispatcher, with a peer key pair held by the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/shared/src/crypto/kex.h"
#include "apps/shared/src/crypto/wire.h"
#include "src/base/base64.h"
#include "src/base/hex.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "tests/native/harness.h"

namespace tv::test {

// Lets a test play the far end of a session. Commands go through the real dispatcher as JSON text
// and land in `stores`, while the peer's side of the key agreement is done directly with the
// crypto code. The stores, env and dispatcher must stay in this order, as each is built from the
// one before.
class E2eFixture : public ::testing::Test {
 protected:
  Stores stores;
  Env env = stores.env();
  Dispatcher dispatcher{env, all_commands(), nullptr};

  Reply call(std::string_view name, const std::string& payload) { return dispatcher.call(name, test::payload(payload)); }

  // The answer's JSON text on success; fails the test otherwise.
  std::string ok_json(std::string_view name, const std::string& payload) {
    Reply r = call(name, payload);
    EXPECT_TRUE(r.ok) << name << " " << payload << " -> " << r.json;
    return r.json;
  }
  // The error text of a failing call.
  std::string error(std::string_view name, const std::string& payload) {
    Reply r = call(name, payload);
    EXPECT_FALSE(r.ok) << name << " " << payload << " -> " << r.json;
    // An error answer is a JSON string, so parsing removes its quotes and escapes and tests can
    // compare plain text. Anything else is returned as raw JSON.
    auto doc = json::parse(r.json);
    return doc && doc->root().kind == json::Kind::String ? std::string(doc->root().str) : r.json;
  }

  struct Generated {
    std::string id;
    std::string pub_hex;
  };
  // The room is quoted as JSON, so names with quotes or line breaks arrive intact. An answer that
  // does not parse gives two empty strings.
  Generated generate(const std::string& room) {
    auto doc = json::parse(ok_json("e2e_kex_generate", R"({"args":{"roomId":)" + json::quote(room) + "}}"));
    if (!doc) return {};
    return {std::string(doc->root().find("sessionId")->str), std::string(doc->root().find("localPubkeyHex")->str)};
  }

  // A keyed session; `peer_key` receives the session key the peer derived.
  std::string keyed(const std::string& room, crypto::SecretKey* peer_key = nullptr) {
    Generated g = generate(room);
    auto peer = kex::LocalKeyPair::generate();
    EXPECT_TRUE(peer);
    // The peer's public key must be taken now, because deriving below spends the pair.
    std::string peer_hex = hex::encode(peer->public_key());
    crypto::Bytes32 local_pub{};
    // Byte i comes from the two digits at 2 * i, so "1f" gives 31. The text must have 64 digits.
    for (std::size_t i = 0; i < 32; ++i) local_pub[i] = static_cast<std::uint8_t>(std::stoi(g.pub_hex.substr(2 * i, 2), nullptr, 16));
    // The room is mixed into the key, so it has to be the same one the session was generated for.
    auto key = std::move(*peer).derive_session_key(local_pub, room);
    EXPECT_TRUE(key);
    if (peer_key && key) *peer_key = std::move(*key);
    EXPECT_EQ(ok_json("e2e_kex_derive", args(g.id, {{"peerPubkeyHex", json::quote(peer_hex)}})), "null");
    return g.id;
  }

  // {"args":{"sessionId":id, extra...}} with the extra values already JSON.
  static std::string args(const std::string& id, std::vector<std::pair<std::string, std::string>> extra = {}) {
    // Values are inserted as they stand, so strings must come already quoted: {{"tsMs", "9"}} adds
    // "tsMs":9 after the session id.
    std::string s = R"({"args":{"sessionId":)" + json::quote(id);
    for (auto& [k, v] : extra) s += "," + json::quote(k) + ":" + v;
    return s + "}}";
  }

  // The frame bytes of a successful sealing answer.
  std::vector<std::uint8_t> frame(std::string_view name, const std::string& payload) {
    auto doc = json::parse(ok_json(name, payload));
    std::vector<std::uint8_t> out;
    if (doc && doc->root().kind == json::Kind::String) {
      EXPECT_TRUE(base64::decode(doc->root().str, out, nullptr));
    }
    return out;
  }
};

inline std::string b64(std::span<const std::uint8_t> b) { return base64::encode(b); }
inline std::string b64(std::string_view s) { return base64::encode(s); }
// With the default fill this makes input that is valid base64 but not a frame any key here has
// sealed.
inline std::string b64_of_size(std::size_t n, std::uint8_t fill = 0xAB) {
  std::vector<std::uint8_t> v(n, fill);
  return base64::encode(v);
}
// Reads the first eight bytes, most significant first; the span must hold at least that many. For
// a sealed frame this is the sequence number at the start of the nonce.
inline std::uint64_t be64(std::span<const std::uint8_t> f) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | f[i];
  return v;
}

}  // namespace tv::test
