#pragma once
// The front-end files compiled into the program: each one a complete
// Brotli stream under its path ("/index.html"), plus the CSP hash-sources
// of the script files.  Built by tools/embed_assets at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro {

struct EmbeddedAsset {
  std::string_view key;       // "/js/app.js"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
};

struct PageHashes {
  std::string_view key;                       // "/index.html"
  std::span<const std::string_view> sources;  // further hash-sources
};

struct AssetTable {
  std::span<const EmbeddedAsset> files;
  // "'sha256-…'" of every script asset, sorted by text.
  std::span<const std::string_view> script_hashes;
  // Per-page lists for inline scripts (empty: no page has one).
  std::span<const PageHashes> page_hashes;
};

// The decoded bytes of an asset, or none when the key is absent or its
// stream does not decode.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view key);

// Decompresses one complete Brotli stream; none when it is damaged.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

}  // namespace kavro
