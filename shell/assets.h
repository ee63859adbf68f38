// Embedded page assets: Brotli streams looked up by exact path through a
// perfect hash computed at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv::shell {

struct EmbeddedAsset {
  std::string_view key;                  // "/index.html", "/assets/…"
  std::span<const std::uint8_t> brotli;  // one Brotli stream
};

// The generated table: `slots` has a power-of-two size; slot hash(key, seed) & (size-1)
// holds the index of the asset with that key, or -1.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::int16_t> slots;
  std::uint64_t seed = 0;
  std::vector<std::string> global_script_hashes;  // "'sha256-…'", added to script-src of HTML
  std::vector<std::pair<std::string, std::vector<std::string>>> page_script_hashes;
  std::vector<std::string_view> global_scripts;  // the scripts behind global_script_hashes, in order

  const EmbeddedAsset* get(std::string_view key) const;
};

// The hash the generator uses (FNV-1a 64 over the seed's bytes, then the key's).
std::uint64_t asset_hash(std::string_view key, std::uint64_t seed);

struct ServedAsset {
  std::string key;        // the key that matched
  std::vector<std::uint8_t> body;
  std::string media_type;
};

// Lookup order for path p: p, p + ".html", p + "/index.html", "index.html".
std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view path);

// Media type by leading bytes, then by extension.
std::string media_type(std::string_view path, std::span<const std::uint8_t> head);

// Brotli decompression of one stream; nothing when the stream is corrupt.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data);

// The policy string served with an HTML page: `csp` with the table's hashes (and any
// extra sources) added to script-src and connect-src.
std::string served_csp(const std::string& csp, const AssetTable& table, std::string_view page,
                       std::string_view extra_connect = {});

}  // namespace tv::shell
