// SessionStore: the end-to-end sessions, each with its key state, role,
// per-channel sequence counters and byte counts, behind one mutex.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "apps/shared/src/crypto/kex.h"
#include "apps/shared/src/wire_tags.h"
#include "e2e_error.h"
#include "e2e_records.h"
#include "log_limit.h"
#include "store.h"

namespace tv {

// The seven sequence counters of a session; SSH and audio tags share theirs.
enum class Channel : std::uint8_t { Chat, Input, File, Clip, Ssh, Audio, Video };
inline constexpr std::size_t kChannelCount = 7;

struct PeerSession {
  std::string room_id;
  std::chrono::steady_clock::time_point created;
  std::optional<kex::LocalKeyPair> local;
  std::array<std::uint64_t, kChannelCount> seq{};
  std::atomic<std::uint64_t> sent_bytes{0};
  std::atomic<std::uint64_t> received_bytes{0};
  std::optional<crypto::SecretKey> key;
  bool is_controller = true;
};

// What to seal and how the channel treats it.
struct SealRequest {
  Channel channel;
  wire::Tag tag;
  std::optional<std::uint64_t> header;  // none: the current time in milliseconds
  std::span<const std::uint8_t> plaintext;
  bool controller_only = false;  // INPT: refused on the controlled side, after its counter advanced
  bool count_sent = false;       // VIDE: the frame's length is added to sent_bytes
  bool quoted = false;           // the base64 text comes wrapped in quotes, ready as a JSON string
};

struct Sealed {
  std::string frame_b64;
  std::uint64_t counter = 0;  // the counter value the frame carries
};

class SessionStore {
 public:
  // At most this many decryption failure lines per window; the rest are counted.
  static constexpr std::size_t kDecryptLinesPerWindow = 20;
  static constexpr std::chrono::milliseconds kDecryptLogWindow{1000};

  E2eResult<KexGenerated> kex_generate(std::string_view room_id);
  E2eResult<void> kex_derive(std::string_view session_id, const crypto::Bytes32& peer_public);
  E2eResult<void> set_role(std::string_view session_id, std::string_view role, bool is_controller);
  E2eResult<Sealed> seal(std::string_view session_id, const SealRequest& request);
  E2eResult<DecryptedWire> decrypt_wire(std::string_view session_id, std::span<const std::uint8_t> frame);

  struct Counts {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double elapsed_seconds = 0;
  };
  E2eResult<Counts> counts(std::string_view session_id);

  // A decryption failure's line on standard error, rate-limited: a flooding peer would
  // otherwise fill the log.
  void log_decrypt_failure(std::string_view line) { decrypt_log_.write(log::Stream::Err, line); }

  // Test hooks.
  void TEST_poison() { sessions_.TEST_poison(); }
  void TEST_set_log_clock(log::Limited::Clock clock) { decrypt_log_.set_clock(std::move(clock)); }
  // Runs `f` on the session under the lock; false when there is none.
  template <class F>
  bool TEST_with_session(std::string_view id, F&& f) {
    auto lock = sessions_.lock();
    if (!lock) return false;
    auto it = (*lock)->find(std::string(id));
    if (it == (*lock)->end()) return false;
    f(it->second);
    return true;
  }

 private:
  using Map = std::unordered_map<std::string, PeerSession>;
  Guarded<Map> sessions_;
  log::Limited decrypt_log_{"[E2E] decrypt suppressed", kDecryptLinesPerWindow, kDecryptLogWindow};
};

// The counter name a channel's overflow text uses, e.g. "send_seq overflow (reset session)".
std::string_view overflow_text(Channel c);

}  // namespace tv
