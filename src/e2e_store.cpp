/*
 * Keeps the end-to-end sessions in one map and takes each from key exchange to sealing and opening
 * frames. The path is kex_generate for a room, kex_derive with the peer's public key, then seal
 * and decrypt_wire, which refuse a session that has no key yet. The public calls find their
 * session under the store's lock and hold it to the end, so counters, key state and role change
 * together. The role set by set_role picks the half of the number space this side seals in and the
 * half it accepts frames from.
 */
#include "src/e2e_store.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/shared/src/crypto/wire.h"
#include "src/base/base64.h"
#include "src/base/clock.h"
#include "src/base/hex.h"
#include "src/base/log.h"
#include "src/base/utf8.h"

namespace tv {

namespace {

// Both directions use the one session key, so the top bit of the sequence number tells the two
// sides apart: the controller sets it, the other side leaves it clear. Without it both would seal
// their first frame of a channel under the same number.
constexpr std::uint64_t kRoleBit = std::uint64_t{1} << 63;
// Only bits 0 to 62 of a counter reach the nonce: at 2^63 - 1 a channel is spent, since
// 2^63 would seal under counter 0's nonce again.
constexpr std::uint64_t kLastCounter = kRoleBit - 1;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Gives 16 random bytes the form of a version 4 UUID.
std::string new_session_id() {
  std::uint8_t b[16];
  // libsodium has to be initialised before its random source is used.
  crypto::ensure_init();
  randombytes_buf(b, sizeof b);
  // The high half of byte 6 becomes the version, 4: 0xAB turns into 0x4B. Byte 8 gets the variant
  // bits 10 at its top: 0xFF turns into 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string digits = hex::encode(b);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

// Reads the first eight bytes as a big-endian number. The span must hold at least eight; nothing
// here checks that.
std::uint64_t be64(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

// A short mark of a public key for log lines. The key must have at least four bytes.
std::string fp4(std::span<const std::uint8_t> key) { return hex::encode(key.first(4)); }

}  // namespace

std::string_view overflow_text(Channel c) {
  switch (c) {
    case Channel::Chat: return "send_seq overflow (reset session)";
    case Channel::Input: return "input_seq overflow (reset session)";
    case Channel::File: return "file_seq overflow (reset session)";
    case Channel::Clip: return "clip_seq overflow (reset session)";
    case Channel::Ssh: return "ssh_seq overflow (reset session)";
    case Channel::Audio: return "audio_seq overflow";
    case Channel::Video: return "video_seq overflow";
  }
  // Reached only for a value that is none of the enumerators. With no default in the switch, a
  // compiler can warn when a new channel is left out.
  return "video_seq overflow";
}

// Starts a key exchange for the room, or answers again with the one still waiting for its peer, so
// a repeated call does not change the public key already handed out. The lock spans search and
// insertion, so two calls for one room cannot both create a session.
E2eResult<KexGenerated> SessionStore::kex_generate(std::string_view room_id) {
  auto lock = sessions_.lock();
  if (!lock) return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  Map& map = **lock;
  for (auto& [id, s] : map) {
    if (s.room_id == room_id && s.local && !s.key) {
      std::string pub = hex::encode(s.local->public_key());
      log::out("[E2E] kex_generate reuse session=" + id + " room=" + log::text(s.room_id) + " local=" + pub.substr(0, 12) +
               kEllipsis);
      return KexGenerated{id, pub};
    }
  }
  // No session of this room is waiting for a peer key here, but derived or failed ones may remain.
  // They go before the new pair is made, so if that fails the room is left with no session.
  std::erase_if(map, [&](const auto& entry) { return entry.second.room_id == room_id; });
  decrypt_log_.flush();  // what the sessions of before left out is written before the new one's lines
  auto pair = kex::LocalKeyPair::generate();
  if (!pair) return std::unexpected(E2eError::kex_failed(kex::to_string(pair.error())));
  std::string id = new_session_id();
  while (map.contains(id)) id = new_session_id();
  // PeerSession holds atomics and can be neither copied nor moved, so it is built in place in the
  // map and filled in afterwards.
  PeerSession& s = map.try_emplace(id).first->second;
  s.room_id = std::string(room_id);
  s.created = std::chrono::steady_clock::now();
  s.local.emplace(std::move(*pair));
  std::string pub = hex::encode(s.local->public_key());
  log::out("[E2E] kex_generate new session=" + id + " room=" + log::text(s.room_id) + " local=" + pub.substr(0, 12) +
           kEllipsis);
  return KexGenerated{id, pub};
}

// Turns the waiting key pair and the peer's public key into the session key, bound to the room id.
// A repeat after success changes nothing and ignores the peer key it is given.
E2eResult<void> SessionStore::kex_derive(std::string_view session_id, const crypto::Bytes32& peer_public) {
  auto lock = sessions_.lock();
  if (!lock) return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  auto it = (*lock)->find(std::string(session_id));
  if (it == (*lock)->end()) return std::unexpected(E2eError::session_not_found(session_id));
  PeerSession& s = it->second;
  const std::string& id = it->first;
  if (s.key) {
    log::out("[E2E] kex_derive already done session=" + id + " room=" + log::text(s.room_id));
    return {};
  }
  // Taken now because the pair is moved out below, while the closing log line still needs the
  // mark.
  std::string local_fp = s.local ? fp4(s.local->public_key()) : "????";
  std::string peer_fp = fp4(peer_public);
  log::out("[E2E] kex_derive_inherent session=" + id + " room=" + log::text(s.room_id) + " local_fp4=" + local_fp +
           " peer_fp4=" + peer_fp);
  std::optional<kex::LocalKeyPair> pair = std::move(s.local);
  // A moved-from optional still counts as filled, so it has to be emptied by hand. The pair serves
  // one attempt: if derivation fails, a later call finds neither key nor pair and gets
  // AlreadyDerived, and the room needs a new kex_generate.
  s.local.reset();
  if (!pair) return std::unexpected(E2eError::of(E2eError::Kind::AlreadyDerived));
  auto key = std::move(*pair).derive_session_key(peer_public, s.room_id);
  pair.reset();
  if (!key) return std::unexpected(E2eError::kex_failed(kex::to_string(key.error())));
  s.key.emplace(std::move(*key));
  log::out("[E2E] kex_derive_inherent done session=" + id + " room=" + log::text(s.room_id) +
           " key_fp4=" + crypto::key_fingerprint(s.key->bytes()) + " local_fp4=" + local_fp + " peer_fp4=" + peer_fp);
  return {};
}

// The flag alone decides how frames are numbered and checked; the role text goes only into the
// log. Until this is called a session acts as controller. The counters run on unchanged.
E2eResult<void> SessionStore::set_role(std::string_view session_id, std::string_view role, bool is_controller) {
  auto lock = sessions_.lock();
  if (!lock) return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  auto it = (*lock)->find(std::string(session_id));
  if (it == (*lock)->end()) return std::unexpected(E2eError::session_not_found(session_id));
  it->second.is_controller = is_controller;
  log::out("[E2E] set_role session=" + it->first + " role=" + log::text(role) +
           " is_controller=" + (is_controller ? "true" : "false"));
  return {};
}

// Seals one plaintext under the channel's next counter value and returns the frame in the form
// asked for.
E2eResult<Sealed> SessionStore::seal(std::string_view session_id, const SealRequest& req) {
  auto lock = sessions_.lock();
  if (!lock) return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  auto it = (*lock)->find(std::string(session_id));
  if (it == (*lock)->end()) return std::unexpected(E2eError::session_not_found(session_id));
  PeerSession& s = it->second;
  if (!s.key) return std::unexpected(E2eError::of(E2eError::Kind::NotYetDerived));
  // A reference, so that the increment below stays in the session.
  std::uint64_t& counter = s.seq[static_cast<std::size_t>(req.channel)];
  if (counter >= kLastCounter) {
    return std::unexpected(E2eError::crypto(overflow_text(req.channel)));
  }
  // The number is spent before anything else can fail. A refused or failed seal leaves a gap in
  // the sequence, and no number is used for two frames.
  const std::uint64_t used = counter++;
  if (req.controller_only && !s.is_controller) {
    return std::unexpected(E2eError::crypto("INPT only allowed from controller role"));
  }
  // Counter 5 gives 2^63 + 5 on the controller and plain 5 on the other side.
  const std::uint64_t seq = (used & ~kRoleBit) | (s.is_controller ? kRoleBit : 0);
  const std::uint64_t header = req.header ? *req.header : now_ms();
  const std::size_t length = req.plaintext.size() + wire::kFrameOverhead;
  Sealed out;
  out.counter = used;
  if (req.form == FrameForm::Raw) {
    // Sealed straight into the answer.
    out.frame.resize(length);
    // The view is taken after the resize, which may move the string's buffer.
    std::span<std::uint8_t> frame(reinterpret_cast<std::uint8_t*>(out.frame.data()), length);
    if (auto r = wire::encrypt_tagged_into(s.key->bytes(), seq, req.tag, header, req.plaintext, frame); !r) {
      return std::unexpected(E2eError::crypto(r.error().text));
    }
  } else {
    std::vector<std::uint8_t> frame(length);
    if (auto r = wire::encrypt_tagged_into(s.key->bytes(), seq, req.tag, header, req.plaintext, frame); !r) {
      return std::unexpected(E2eError::crypto(r.error().text));
    }
    const bool quoted = req.form == FrameForm::Quoted;
    // Base64 turns each three bytes, or part of three, into four characters, and two more leave
    // room for the quotes: 100 bytes need 34 * 4 + 2 = 138.
    out.frame.reserve((length + 2) / 3 * 4 + 2);
    if (quoted) out.frame += '"';
    base64::encode_append(out.frame, frame);
    if (quoted) out.frame += '"';
  }
  // Counts the binary frame, also when the answer carries the longer base64 text.
  if (req.count_sent) s.sent_bytes.fetch_add(length, std::memory_order_relaxed);
  return out;
}

E2eResult<DecryptedWire> SessionStore::decrypt_wire(std::string_view session_id, std::span<const std::uint8_t> frame,
                                                    bool raw) {
  auto lock = sessions_.lock();
  if (!lock) return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  auto it = (*lock)->find(std::string(session_id));
  if (it == (*lock)->end()) return std::unexpected(E2eError::session_not_found(session_id));
  PeerSession& s = it->second;
  if (!s.key) {
    log_decrypt_failure("[E2E] decrypt KexPending session=" + it->first + " wire_len=" + std::to_string(frame.size()));
    return std::unexpected(E2eError::of(E2eError::Kind::NotYetDerived));
  }
  // Logs the failure through the rate limit and builds the error from the same text. The minimum
  // in head8 keeps a frame shorter than eight bytes from being read past its end.
  auto fail = [&](const std::string& text) {
    log_decrypt_failure("[E2E] decrypt FAIL session=" + it->first + " wire_len=" + std::to_string(frame.size()) +
                        " head8=" + hex::encode(frame.first(std::min<std::size_t>(8, frame.size()))) +
                        " room=" + log::text(s.room_id) + " err=" + text);
    return std::unexpected(E2eError::crypto(text));
  };
  // A frame that carries this side's own role was sealed here: one sent back to us
  // is refused like a forged one.
  if (frame.size() >= crypto::kNonceBytes + crypto::kHeaderBytes && ((be64(frame) & kRoleBit) != 0) == s.is_controller) {
    // Gives the text of a failed decryption although none was tried. On the controller this hits
    // frames with the top bit set, on the other side those with it clear.
    return fail("decrypt: " + std::string(crypto::to_string(crypto::CryptoError::Decrypt)));
  }
  auto opened = wire::parse_tagged(s.key->bytes(), frame);
  if (!opened) return fail(opened.error().text);
  // A flood that ended: its count is written now, not only before a later failure's line.
  decrypt_log_.settle();
  DecryptedWire out;
  // A tag that is not valid UTF-8 is given as hex digits, so the field stays text.
  out.tag = utf8::valid(opened->tag) ? std::string(wire::tag_text(opened->tag)) : hex::encode(opened->tag);
  out.ptsMs = opened->header;
  if (raw) out.plainB64 = ByteOut{std::string(opened->plaintext.begin(), opened->plaintext.end()), true};
  else out.plainB64 = ByteOut{base64::encode(opened->plaintext), false};
  return out;
}

// Reads the byte counts and the session's age, which starts at kex_generate and not at derivation.
// The steady clock keeps the age unaffected by changes to the system time.
E2eResult<SessionStore::Counts> SessionStore::counts(std::string_view session_id) {
  auto lock = sessions_.lock();
  if (!lock) return std::unexpected(E2eError::of(E2eError::Kind::LockPoisoned));
  auto it = (*lock)->find(std::string(session_id));
  if (it == (*lock)->end()) return std::unexpected(E2eError::session_not_found(session_id));
  const PeerSession& s = it->second;
  Counts c;
  c.sent = s.sent_bytes.load();
  c.received = s.received_bytes.load();
  auto age = std::chrono::steady_clock::now() - s.created;
  // Whole seconds and the rest are converted apart: 2.5 s gives 2 + 500,000,000 / 1e9.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(age);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - secs);
  c.elapsed_seconds = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  return c;
}

}  // namespace tv
