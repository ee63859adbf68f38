/*
 * Turns a requested path into a decompressed asset with its media type, and builds the policy
 * string for HTML pages. A lookup normalizes the path, tries several keys in the hash table,
 * unpacks the first hit and then judges its type from the unpacked bytes. The table is only read
 * here, and its slots fit only the exact hash computed in this file.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>

namespace tv::shell {

// The slots were laid out with this same function, so any change here must be made in the
// generator too, or lookups miss.
std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int n = 0; n < 8; ++n) {
    // Takes the seed's bytes lowest first by shifting, so the result doesn't depend on the
    // machine's byte order.
    h ^= (seed >> (8 * n)) & 0xFF;
    h *= 0x100000001b3ULL;
  }
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // FNV's low bits depend only on the inputs' low bits; mix the high ones down before masking.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

const EmbeddedAsset* AssetTable::get(std::string_view key) const {
  // With no slots, size() - 1 would wrap around and the mask would index past the end.
  if (slots.empty()) return nullptr;
  // The mask replaces a modulo and needs a power-of-two size: 8 slots give mask 7, so indices 0 to
  // 7.
  std::int16_t index = slots[asset_hash(key, seed) & (slots.size() - 1)];
  if (index < 0 || static_cast<std::size_t>(index) >= assets.size()) return nullptr;
  const EmbeddedAsset& a = assets[static_cast<std::size_t>(index)];
  // An unknown key also lands on some slot, so only comparing the full key proves a hit.
  return a.key == key ? &a : nullptr;
}

namespace {

// Keys start with one "/".
std::string normalize(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // "index.html" and "//index.html" both become "/index.html"; an empty path becomes "/".
  return "/" + std::string(path);
}

bool starts_with(std::span<const std::uint8_t> head, std::string_view magic, std::size_t at = 0) {
  return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> buf{};
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult r;
  do {
    // The output window starts afresh each round, while next_in and avail_in keep their place in
    // the stream.
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf.data(), next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A truncated stream ends the loop asking for more input, and so counts as a failure like a
  // corrupt one.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// Leading bytes win over the extension: a PNG stored under a .jpg name is still image/png.
std::string media_type(std::string_view path, std::span<const std::uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(head, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return "image/gif";
  // RIFF is a container shared with other formats; the "WEBP" tag follows its four-byte size, at
  // offset 8.
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return "image/webp";
  // The explicit length matters: without it the view would stop at the first zero byte, be empty
  // and match everything.
  if (starts_with(head, std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (starts_with(head, "%PDF-")) return "application/pdf";
  if (starts_with(head, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(head, "wOFF")) return "font/woff";
  if (starts_with(head, "wOF2")) return "font/woff2";
  std::string p = lower(path);
  auto dot = p.rfind('.');
  auto slash = p.rfind('/');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? "" : p.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view path) {
  std::string p = normalize(path);
  std::string trimmed = p.size() > 1 && p.back() == '/' ? p.substr(0, p.size() - 1) : p;
  // For "/docs/" the keys are "/docs/", "/docs.html", "/docs/index.html" and "/index.html". The
  // last one makes unknown paths serve the main page where the table has it.
  const std::string candidates[] = {p, trimmed + ".html", trimmed + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedAsset* a = table.get(key);
    if (!a) continue;
    auto body = brotli_decode(a->brotli);
    // A hit that can't be unpacked ends the lookup; falling through would serve a different page
    // in its place.
    if (!body) return std::nullopt;
    ServedAsset served{key, std::move(*body), {}};
    // The type follows the matched key, not the requested path, so a fallback to "/index.html" is
    // typed as HTML. The min keeps first() within a body shorter than 16 bytes.
    served.media_type = media_type(key, std::span(served.body).first(std::min<std::size_t>(served.body.size(), 16)));
    return served;
  }
  return std::nullopt;
}

std::string served_csp(const std::string& csp, const AssetTable& table, std::string_view page,
                       std::string_view extra_connect) {
  std::string extra_script;
  // Each hash brings its own leading space, so the whole string can be appended directly to a
  // directive.
  for (const auto& h : table.global_script_hashes) extra_script += " " + h;
  for (const auto& [key, hashes] : table.page_script_hashes) {
    if (key == page) {
      for (const auto& h : hashes) extra_script += " " + h;
    }
  }
  std::string out;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find("; ", start);
    std::string directive = csp.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Hashes only extend a directive already present. With 'sha256-A', "default-src 'self';
    // script-src 'self'" splits at 18 and becomes "default-src 'self'; script-src 'self'
    // 'sha256-A'".
    if (directive.rfind("script-src", 0) == 0) directive += extra_script;
    if (!extra_connect.empty() && directive.rfind("connect-src", 0) == 0) {
      directive += " ";
      directive += extra_connect;
    }
    if (!out.empty()) out += "; ";
    out += directive;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

}  // namespace tv::shell
