/*
 * Answers page requests from a compiled-in table of brotli streams. A request path is trimmed and
 * percent-decoded, then turned into up to four candidate keys; each key is hashed with SipHash-1-3
 * through OpenSSL, mapped to one slot, and compared with the path stored there before its stream
 * is decompressed. The table is only read, so the hash, the key split and the slot formula here
 * must agree with the way its displacements and entries were laid out.
 */
#include "embedded_config/asset_table.h"

#include <brotli/decode.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>
#include <memory>

namespace brindlex {
namespace {

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched on the first call and kept until the program exits, so later hashes skip the provider
// lookup. The static owns the object; callers must not free the pointer.
EVP_MAC* siphash_mac() {
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  return mac.get();
}

// Little-endian whatever the host's byte order: 0x0102 is written as 02 01 00 00 00 00 00 00.
// SipHash defines its key and output words this way.
void put_le64(unsigned char* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le64(const unsigned char* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences become their byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while a trailing "%4" is copied
    // unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own increment this skips the whole sequence, so decoded bytes are not
        // decoded again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string as_key(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  // Appended, not "/" + std::string: GCC 12 warns falsely (-Wrestrict) at -O3.
  return std::string("/").append(path);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::array<unsigned char, 16> key{};
  put_le64(key.data(), k0);
  put_le64(key.data() + 8, k1);
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(siphash_mac()));
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  std::size_t size = 16;
  // The parameters hold pointers to size, c_rounds and d_rounds, so those locals must live until
  // the init call has read them. Without them OpenSSL would use its default round counts, and the
  // keys would land in other slots.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 16> out{};
  std::size_t out_len = 0;
  // SipHash over fixed parameters cannot fail short of memory exhaustion.
  if (!ctx || !EVP_MAC_init(ctx.get(), key.data(), key.size(), params) ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ||
      !EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) || out_len != 16) {
    // An all-zero hash still maps to a valid slot; find_asset's path comparison then turns a wrong
    // slot into a miss instead of a wrong page.
    return {0, 0};
  }
  return {get_le64(out.data()), get_le64(out.data() + 8)};
}

std::optional<std::size_t> asset_slot(const AssetTable& table, std::string_view path) {
  // Both sizes are divisors below, so an empty span has to leave here.
  if (table.entries.empty() || table.displacements.empty()) return std::nullopt;
  const SipHash128 h = siphash13_128(0, table.hash_key, path);
  // The upper half of the first word picks the displacement pair; its lower half and the low half
  // of the second word go into the slot. With f1 = 5, f2 = 7, d1 = 2, d2 = 3 and 4 entries, mixed
  // is 3 + 10 + 7 = 20, which is slot 0.
  const auto g = static_cast<std::uint32_t>(h.first >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.first);
  const auto f2 = static_cast<std::uint32_t>(h.second);
  const DisplacementPair& d = table.displacements[g % table.displacements.size()];
  const std::uint32_t mixed = d.d2 + f1 * d.d1 + f2;  // unsigned: arithmetic modulo 2^32
  return mixed % table.entries.size();
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  const auto slot = asset_slot(table, path);
  if (!slot) return nullptr;
  const AssetEntry& entry = table.entries[*slot];
  // Paths outside the table also hash to some slot, so only this comparison tells a hit from a
  // miss. The pointer refers into the table's entries and is valid as long as they are.
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* entry = find_asset(table, path);
  if (!entry) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = entry->data.size();
  const std::uint8_t* next_in = entry->data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 16384> buffer{};
  // Each round drains at most 16384 bytes into the result. A truncated stream ends the loop by
  // asking for more input, and a corrupt one by an error; both fail the success test below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input left after a complete stream counts as damage too, so a partial or doubtful body is not
  // returned.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view asset_content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Trimming comes before decoding, so an encoded slash at the end ("%2F") is kept as part of the
  // path.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  // Order decides which page wins: "/settings/" tries "/settings", "/settings.html",
  // "/settings/index.html" and finally "/index.html".
  const std::string candidates[] = {
      as_key(path),
      as_key(path + ".html"),
      as_key(path + "/index.html"),
      as_key("index.html"),
  };
  for (const std::string& key : candidates) {
    if (auto body = lookup_asset(table, key)) {
      ServedAsset served;
      served.path = key;
      served.content_type = std::string(asset_content_type(key));
      served.body = std::move(*body);
      return served;
    }
  }
  return std::nullopt;
}

}  // namespace brindlex
