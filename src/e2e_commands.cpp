// The end-to-end commands: argument checks before the lock, then the store.
#include <string>
#include <vector>

#include "apps/shared/src/clipboard.h"
#include "apps/shared/src/wire_tags.h"
#include "e2e.h"
#include "e2e_checks.h"
#include "env.h"
#include "log.h"

namespace tv {

namespace {

// A view without a copy: the text must stay alive until sealing has returned.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Reply fail(const E2eError& e) { return Reply::failure(to_string(e)); }

// A sealed frame as the JSON string the page receives.
Reply sealed_reply(const E2eResult<Sealed>& r) {
  // The frame text goes out unchanged, so requests whose result ends here ask for the quoted form.
  if (!r) return fail(r.error());
  return Reply::success(r->frame_b64);
}

// The common path for chat, clipboard and audio. Input and video build their own request because
// they set further flags.
E2eResult<Sealed> seal(SessionStore& store, std::string_view id, Channel ch, const wire::Tag& tag,
                       std::span<const std::uint8_t> plaintext, std::optional<std::uint64_t> header = std::nullopt) {
  SealRequest req{ch, tag, header, plaintext};
  req.quoted = true;
  return store.seal(id, req);
}

Reply cmd_kex_generate(const Input& in, Env& env) {
  TV_READ(args, in.args<KexGenArgs>());
  return reply(env.sessions.kex_generate(args.roomId));
}

Reply cmd_kex_derive(const Input& in, Env& env) {
  TV_READ(args, in.args<KexDeriveArgs>());
  // The key is decoded before the store is called, so malformed hex leaves the session untouched.
  auto peer = e2e::decode_public_key_hex(args.peerPubkeyHex);
  if (!peer) return fail(peer.error());
  return reply(env.sessions.kex_derive(args.sessionId, *peer));
}

Reply cmd_set_role(const Input& in, Env& env) {
  TV_READ(args, in.args<SetRoleArgs>());
  auto is_controller = e2e::parse_role(args.role);
  if (!is_controller) return fail(is_controller.error());
  // The store receives both the role's text and its parsed form.
  return reply(env.sessions.set_role(args.sessionId, args.role, *is_controller));
}

Reply cmd_encrypt_chat(const Input& in, Env& env) {
  TV_READ(args, in.args<EncryptChatArgs>());
  std::string message = wire::chat_message(args.text, args.tsMs);
  // The timestamp is used twice, inside the message and as the frame's header value, so the two
  // agree. The message is a named local because the request only views its bytes.
  return sealed_reply(seal(env.sessions, args.sessionId, Channel::Chat, wire::kChat, bytes_of(message), args.tsMs));
}

Reply cmd_encrypt_input(const Input& in, Env& env) {
  TV_READ(args, in.args<EncryptInputArgs>());
  std::string error;
  // Parsing serves to reject text that is not a JSON object and to name the event for the log. The
  // original text is what gets sealed, not a rewritten form.
  std::string kind = e2e::event_kind(args.eventJson, &error);
  if (!error.empty()) return fail(E2eError::crypto(error));
  SealRequest req{Channel::Input, wire::kInput, std::nullopt, bytes_of(args.eventJson)};
  // No other command here sets this flag.
  req.controller_only = true;
  req.quoted = true;
  auto r = env.sessions.seal(args.sessionId, req);
  // Logged only after success, when the counter is known. The kind and length are written but not
  // the event itself, which may hold typed text.
  if (r) {
    log::out("[INPT] encrypt session=" + log::text(args.sessionId) + " seq=" + std::to_string(r->counter) + " kind=" + kind +
             " len=" + std::to_string(args.eventJson.size()));
  }
  return sealed_reply(r);
}

Reply cmd_encrypt_clip(const Input& in, Env& env) {
  TV_READ(args, in.args<EncryptClipArgs>());
  // Only wholly blank text is refused; white space around other text is sealed as it is.
  if (e2e::is_blank(args.text)) return fail(E2eError::crypto("clip text cannot be empty"));
  auto record = clip::build_text_record(args.text);
  return sealed_reply(seal(env.sessions, args.sessionId, Channel::Clip, wire::kClip, record));
}

Reply cmd_encrypt_clip_image(const Input& in, Env& env) {
  TV_READ(args, in.args<EncryptClipImageArgs>());
  // The record header goes in front of the decoded image, so the plaintext is built once.
  std::vector<std::uint8_t> record(5);
  // Decoding starts at byte 5 and leaves bytes 0 to 4 for the header. The offset must match the
  // vector's initial size.
  if (auto r = e2e::decode_b64(args.imageB64, record, 5); !r) return fail(r.error());
  // Size limits apply to the decoded image: a 3-byte image makes a record of 8 bytes, and 8 - 5 =
  // 3.
  std::size_t image = record.size() - 5;
  if (image == 0) return fail(E2eError::crypto("clip image empty"));
  // Exactly 8 MiB, 8388608 bytes, still passes.
  if (image > e2e::kClipImageMaxBytes) return fail(E2eError::crypto("clip image too large (>8MB); use file transfer"));
  record[0] = clip::kImageRecord;
  // The marker has to fit in bytes 1 to 4, or it would overwrite the start of the image.
  std::copy(clip::kPng.begin(), clip::kPng.end(), record.begin() + 1);
  return sealed_reply(seal(env.sessions, args.sessionId, Channel::Clip, wire::kClip, record));
}

Reply cmd_encrypt_audio(const Input& in, Env& env) {
  TV_READ(args, in.args<EncryptAudioArgs>());
  std::vector<std::uint8_t> pcm;
  // Decoding comes first, so bad base64 is reported even when the tag is wrong too.
  if (auto r = e2e::decode_b64(args.pcmB64, pcm); !r) return fail(r.error());
  wire::Tag tag;
  // Both tags are sealed on the same audio channel; the match is exact and case-sensitive.
  if (args.tag == "AUD2") tag = wire::kAudio2;
  else if (args.tag == "AUDO") tag = wire::kAudio;
  else return fail(E2eError::crypto("tag must be AUD2 or AUDO"));
  if (pcm.empty()) return fail(E2eError::crypto("audio pcm empty"));
  return sealed_reply(seal(env.sessions, args.sessionId, Channel::Audio, tag, pcm));
}

Reply cmd_encrypt_video(const Input& in, Env& env) {
  TV_READ(args, in.args<EncryptVideoArgs>());
  // One byte is reserved in front of the picture for the keyframe flag, which is filled in once
  // the size checks have passed.
  std::vector<std::uint8_t> plain(1);
  if (auto r = e2e::decode_b64(args.jpegB64, plain, 1); !r) return fail(r.error());
  std::size_t picture = plain.size() - 1;
  if (picture == 0) return fail(E2eError::crypto("video jpeg empty"));
  if (picture > e2e::kVideoMaxBytes) return fail(E2eError::crypto("video frame too large (>4MB)"));
  plain[0] = args.keyframe ? 1 : 0;
  SealRequest req{Channel::Video, wire::kVideo, std::nullopt, plain};
  // Video is the only command here that sets count_sent.
  req.count_sent = true;
  req.quoted = true;
  return sealed_reply(env.sessions.seal(args.sessionId, req));
}

Reply cmd_decrypt_wire(const Input& in, Env& env) {
  TV_READ(args, in.args<DecryptWireArgs>());
  std::vector<std::uint8_t> frame;
  // The store never sees text that fails to decode, so the failure is logged from here, with the
  // text's length and not its content.
  if (!e2e::decode_b64(args.wireB64, frame)) {
    env.sessions.log_decrypt_failure("[E2E] decrypt BadBase64 session=" + log::text(args.sessionId) +
                                     " b64_len=" + std::to_string(args.wireB64.size()));
    return fail(E2eError::of(E2eError::Kind::InvalidBase64));
  }
  return reply(env.sessions.decrypt_wire(args.sessionId, frame));
}

Reply cmd_bandwidth(const Input& in, Env& env) {
  // A single key is read directly, so this command needs no argument record.
  TV_READ(id, in.key<std::string>("sessionId"));
  auto c = env.sessions.counts(id);
  if (!c) return fail(c.error());
  return ok(bandwidth_stats(c->sent, c->received, c->elapsed_seconds));
}

// Each row ties a public command name to its handler. All are synchronous, so the dispatcher runs
// them inline, while the payload that some arguments point into is still alive.
constexpr CommandSpec kCommands[] = {
    {"e2e_kex_generate", Mode::Sync, cmd_kex_generate},
    {"e2e_kex_derive", Mode::Sync, cmd_kex_derive},
    {"e2e_set_role", Mode::Sync, cmd_set_role},
    {"e2e_encrypt_chat", Mode::Sync, cmd_encrypt_chat},
    {"e2e_encrypt_input", Mode::Sync, cmd_encrypt_input},
    {"e2e_encrypt_clip", Mode::Sync, cmd_encrypt_clip},
    {"e2e_encrypt_clip_image", Mode::Sync, cmd_encrypt_clip_image},
    {"e2e_encrypt_audio", Mode::Sync, cmd_encrypt_audio},
    {"e2e_encrypt_video", Mode::Sync, cmd_encrypt_video},
    {"e2e_decrypt_wire", Mode::Sync, cmd_decrypt_wire},
    {"get_bandwidth_stats", Mode::Sync, cmd_bandwidth},
};

}  // namespace

// The table has static storage, so the returned span stays valid.
std::span<const CommandSpec> e2e_commands() { return kCommands; }

}  // namespace tv
