// The argument and result records of the end-to-end commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "record.h"

namespace tv {

// As in the records below, fields() pairs each JSON name with its member, and kName names the
// record. The quoted names are the interface to the page, so changing one changes what callers
// must send or read.
struct KexGenArgs {
  std::string roomId;
  static constexpr std::string_view kName = "KexGenArgs";
  static auto fields() { return std::tuple{field("roomId", &KexGenArgs::roomId)}; }
};

struct KexDeriveArgs {
  std::string sessionId;
  // Held as plain text; the command requires exactly 64 hexadecimal digits, in either case.
  std::string peerPubkeyHex;
  static constexpr std::string_view kName = "KexDeriveArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &KexDeriveArgs::sessionId),
                      field("peerPubkeyHex", &KexDeriveArgs::peerPubkeyHex)};
  }
};

struct SetRoleArgs {
  std::string sessionId;
  // Any string can be held here. The command accepts only "controller" and "controlled".
  std::string role;
  static constexpr std::string_view kName = "SetRoleArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &SetRoleArgs::sessionId), field("role", &SetRoleArgs::role)};
  }
};

struct EncryptChatArgs {
  std::string sessionId;
  std::string text;
  // Ends up both in the sealed message and in the frame header, so one value serves both.
  std::uint64_t tsMs = 0;
  static constexpr std::string_view kName = "EncryptChatArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &EncryptChatArgs::sessionId), field("text", &EncryptChatArgs::text),
                      field("tsMs", &EncryptChatArgs::tsMs)};
  }
};

// The event is a view, so this record must not be kept after the call or handed to a later task
// without copying the text.
struct EncryptInputArgs {
  std::string sessionId;
  std::string_view eventJson;  // into the call's payload, which outlives the command
  static constexpr std::string_view kName = "EncryptInputArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &EncryptInputArgs::sessionId),
                      field("eventJson", &EncryptInputArgs::eventJson)};
  }
};

struct EncryptClipArgs {
  std::string sessionId;
  // An owned copy, unlike the view fields. Blank text can be held here and is refused by the
  // command.
  std::string text;
  static constexpr std::string_view kName = "EncryptClipArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &EncryptClipArgs::sessionId), field("text", &EncryptClipArgs::text)};
  }
};

// Byte fields are views into the call's parsed payload, which outlives the command.
struct EncryptClipImageArgs {
  std::string sessionId;
  // Base64 is a third longer than the bytes it carries: an image at the 8388608-byte limit takes
  // 11184812 characters here.
  std::string_view imageB64;
  static constexpr std::string_view kName = "EncryptClipImageArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &EncryptClipImageArgs::sessionId),
                      field("imageB64", &EncryptClipImageArgs::imageB64)};
  }
};

struct EncryptAudioArgs {
  std::string sessionId;
  // Names the frame tag, "AUD2" or "AUDO"; the command turns it into the wire tag.
  std::string tag;
  std::string_view pcmB64;
  static constexpr std::string_view kName = "EncryptAudioArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &EncryptAudioArgs::sessionId), field("tag", &EncryptAudioArgs::tag),
                      field("pcmB64", &EncryptAudioArgs::pcmB64)};
  }
};

struct EncryptVideoArgs {
  std::string sessionId;
  std::string_view jpegB64;
  // The initial value matches the third argument given to field() below, so change the two
  // together.
  bool keyframe = true;
  static constexpr std::string_view kName = "EncryptVideoArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &EncryptVideoArgs::sessionId),
                      field("jpegB64", &EncryptVideoArgs::jpegB64),
                      field("keyframe", &EncryptVideoArgs::keyframe, true)};
  }
};

struct DecryptWireArgs {
  std::string sessionId;
  // The whole frame in base64. The command decodes it before the store looks at the session.
  std::string_view wireB64;
  static constexpr std::string_view kName = "DecryptWireArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &DecryptWireArgs::sessionId),
                      field("wireB64", &DecryptWireArgs::wireB64)};
  }
};

// Carries the session id and the public half of the key pair; there is no field for the private
// key, so it cannot reach the page through this record.
struct KexGenerated {
  std::string sessionId;
  std::string localPubkeyHex;
  static constexpr std::string_view kName = "KexGenerated";
  static auto fields() {
    return std::tuple{field("sessionId", &KexGenerated::sessionId),
                      field("localPubkeyHex", &KexGenerated::localPubkeyHex)};
  }
};

struct DecryptedWire {
  std::string tag;
  std::uint64_t ptsMs = 0;
  // Decrypted payloads can be arbitrary bytes, which a JSON string cannot hold directly, hence
  // base64.
  std::string plainB64;
  static constexpr std::string_view kName = "DecryptedWire";
  static auto fields() {
    return std::tuple{field("tag", &DecryptedWire::tag), field("ptsMs", &DecryptedWire::ptsMs),
                      field("plainB64", &DecryptedWire::plainB64)};
  }
};

// The byte counts are whole numbers, while the Mb figures are in units of 1048576 bytes, rounded
// to one decimal: 1572864 bytes gives 1.5.
struct BandwidthStats {
  std::uint64_t sentBytes = 0;
  std::uint64_t receivedBytes = 0;
  // Stops at the largest 64-bit value if the sum would overflow.
  std::uint64_t totalBytes = 0;
  double sentMb = 0;
  double receivedMb = 0;
  // Rounded from the full total, not from the two rounded parts: 0.04 sent and 0.04 received show
  // as 0.0 each, but the total shows 0.1.
  double totalMb = 0;
  // Worked out from the unrounded total and age, so recomputing it from the rounded fields can
  // differ slightly. It stays 0 during the first second.
  double mbPerMinute = 0;
  double elapsedSeconds = 0;
  static constexpr std::string_view kName = "BandwidthStats";
  static auto fields() {
    return std::tuple{field("sentBytes", &BandwidthStats::sentBytes),
                      field("receivedBytes", &BandwidthStats::receivedBytes),
                      field("totalBytes", &BandwidthStats::totalBytes), field("sentMb", &BandwidthStats::sentMb),
                      field("receivedMb", &BandwidthStats::receivedMb), field("totalMb", &BandwidthStats::totalMb),
                      field("mbPerMinute", &BandwidthStats::mbPerMinute),
                      field("elapsedSeconds", &BandwidthStats::elapsedSeconds)};
  }
};

// The counts as `get_bandwidth_stats` reports them, for `elapsed` seconds of session age.
BandwidthStats bandwidth_stats(std::uint64_t sent, std::uint64_t received, double elapsed);

}  // namespace tv
