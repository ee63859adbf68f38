// The world of the dispatcher fuzz target: fresh stores for every input, a sandbox folder
// that every path points into, a peer that knows the session keys, and the checks made on
// the answers.
//
// Nothing leaves the machine or the sandbox: HOME and the XDG folders point into it, the
// credential store is the in-memory one (no D-Bus), and Wake-on-LAN is held to loopback by
// TELVANE_WOL_LOOPBACK_ONLY (the target names only 127.0.0.1 or addresses that are refused).
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/shared/src/crypto/kex.h"
#include "apps/shared/src/crypto/wire.h"
#include "src/audio_session.h"
#include "src/base64.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "src/log.h"
#include "src/secure_store.h"

namespace fuzz {

namespace fs = std::filesystem;

// Aborts with the reason on standard error: the fuzzer then reports the input.
[[noreturn]] inline void fault(const std::string& why) {
  std::fprintf(stderr, "dispatch fuzz fault: %s\n", why.c_str());
  std::abort();
}

class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "telvane-dispatch-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fault("no sandbox folder");
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (root_ + "/download").c_str(), 1);
    ::setenv("TELVANE_WOL_LOOPBACK_ONLY", "1", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(root_ + "/files/sub/deeper");
    write("files/empty", "");
    write("files/small.txt", "hello");
    write("files/sub/a.bin", std::string(70000, 'a'));
    write("files/sub/deeper/b", "b");
    write("files/chunked.bin", std::string(3 * 65536 + 17, 'c'));
    std::error_code ec;
    fs::create_symlink(root_ + "/files/small.txt", root_ + "/files/link", ec);
    fs::create_symlink(root_ + "/files", root_ + "/files/sub/loop", ec);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string path(std::string_view rel) const { return rel.empty() ? std::string() : root_ + "/" + std::string(rel); }

  // What a run writes lies under work/ and Documents/; both are emptied between inputs.
  void reset_work() {
    if (!dirty_) return;
    std::error_code ec;
    fs::remove_all(root_ + "/work", ec);
    fs::remove_all(root_ + "/Documents", ec);
    dirty_ = false;
  }
  void touched() { dirty_ = true; }

 private:
  std::string root_;
  bool dirty_ = true;
  void write(std::string_view rel, const std::string& content) {
    FILE* f = std::fopen(path(rel).c_str(), "wb");
    if (!f) fault("sandbox file");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
};

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

// What the peer knows of one session: the model the answers are checked against.
struct Session {
  std::string id;
  std::string room;
  std::string local_hex;
  enum class State { Waiting, Keyed, Spent } state = State::Waiting;
  Key key{};
  bool is_controller = true;
  std::set<Nonce> nonces;  // of every frame sealed under `key`
};

// The peer's fixed key pair; the target derives each session key the same way the core does.
inline const Key& peer_private() {
  static const Key k = [] {
    Key p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0x21 + 3 * i);
    return p;
  }();
  return k;
}

inline std::string peer_public_hex() {
  static const std::string hex = [] {
    auto pair = tv::kex::LocalKeyPair::from_private(peer_private());
    if (!pair) fault("peer key");
    return tv::crypto::hex_lower(pair->public_key());
  }();
  return hex;
}

inline Key derive_as_peer(const Session& s) {
  auto pair = tv::kex::LocalKeyPair::from_private(peer_private());
  tv::crypto::Bytes32 local{};
  for (std::size_t i = 0; i < 32; ++i) local[i] = static_cast<std::uint8_t>(std::stoi(s.local_hex.substr(2 * i, 2), nullptr, 16));
  auto key = std::move(*pair).derive_session_key(local, s.room);
  if (!key) fault("peer derivation failed");
  Key out{};
  std::copy(key->bytes().begin(), key->bytes().end(), out.begin());
  return out;
}

// The stores and platform layers one input runs against.
struct World {
  tv::Stores stores;
  std::unique_ptr<tv::CredentialBackend> credentials = tv::make_memory_credentials();
  std::unique_ptr<tv::AudioSession> audio = tv::make_linux_audio_session();
  tv::Env env = [this] {
    tv::Env e = stores.env();
    e.credentials = credentials.get();
    e.audio_session = audio.get();
    return e;
  }();
  tv::Dispatcher dispatcher{env, tv::all_commands(), nullptr};
};

// One answer, with its JSON read back: every answer is one JSON value, a string on failure.
struct Answer {
  tv::Reply reply;
  std::shared_ptr<const tv::json::Document> doc;

  bool ok() const { return reply.ok; }
  const tv::json::Value& value() const { return doc->root(); }
  std::string_view error() const { return doc->root().str; }
};

inline Answer checked(tv::Reply r, std::string_view name) {
  Answer a{std::move(r), nullptr};
  if (a.reply.json.empty()) fault(std::string(name) + ": empty answer");
  a.doc = tv::json::parse(a.reply.json);
  if (!a.doc) fault(std::string(name) + ": answer is not JSON: " + a.reply.json.substr(0, 200));
  if (!a.reply.ok && a.doc->root().kind != tv::json::Kind::String) fault(std::string(name) + ": error is not a string");
  return a;
}

// A frame this side sealed for `s`: it opens under the session key, carries the session's
// role, and its nonce was never used before under that key.
inline void check_sealed(Session& s, std::string_view b64, std::string_view name) {
  std::vector<std::uint8_t> frame;
  if (!tv::base64::decode(b64, frame, nullptr)) fault(std::string(name) + ": frame is not base64");
  auto opened = tv::wire::parse_tagged(s.key, frame);
  if (!opened) fault(std::string(name) + ": own frame does not open");
  const bool role_bit = (frame[0] & 0x80) != 0;
  if (role_bit != s.is_controller) fault(std::string(name) + ": frame carries the wrong role");
  Nonce n{};
  std::copy(frame.begin(), frame.begin() + 12, n.begin());
  if (!s.nonces.insert(n).second) fault(std::string(name) + ": nonce used twice under one key");
}

}  // namespace fuzz
