#pragma once
// The page-asset table compiled into the program: request path -> brotli-compressed bytes,
// placed by a perfect hash (SipHash-1-3, 128-bit form, key halves 0 and hash_key).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex {

struct AssetEntry {
  std::string_view path;                // "/index.html", "/assets/main-XXXXXXXX.js"
  std::span<const unsigned char> data;  // one brotli stream
};

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const AssetEntry> entries;  // in slot order
  // "'sha256-<base64>'" of every script in the table; kept beside the assets, no policy uses them.
  std::span<const std::string_view> script_digests;
  // Per-page digests: none.
  std::span<const std::pair<std::string_view, std::string_view>> page_digests;
};

struct SipHash128 {
  std::uint64_t first;
  std::uint64_t second;
};
// SipHash-1-3, 128-bit output, of the bytes as they stand (nothing appended).
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// Slot a path hashes to, or nullopt for an empty table.
std::optional<std::size_t> asset_slot(const AssetTable& table, std::string_view path);

// Exact lookup (byte-for-byte path comparison): the compressed entry or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// Exact lookup, decompressed in full. nullopt when the path is not in the table or the
// stored stream does not decode.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view path);

// Content type by extension: ".html" text/html, ".js" text/javascript, ".css" text/css,
// anything else application/octet-stream. Every stored file is UTF-8 text.
std::string_view asset_content_type(std::string_view path);

struct ServedAsset {
  std::string path;          // the table key that answered
  std::string content_type;  // MIME type, see asset_content_type
  std::string body;          // decompressed bytes
  // Extra response headers. Empty: no content security policy is configured, the pages are
  // served exactly as stored.
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the shell answers for a request path of the brindlex:// scheme: drops one trailing "/",
// percent-decodes, takes the empty path as "index.html", and for a path not in the table tries
// path + ".html", path + "/index.html", then "index.html" (keys always get one leading "/").
// So the root and every unknown path yield the main page. nullopt only if even the main page
// is missing from the table.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace brindlex
