/*
 * Checks data against a minisign signature and hands back the trusted comment once everything has
 * verified. The public key is decoded first, then the signature file is split into lines, and the
 * two algorithm letters decide whether the data or its hash is the signed message. Two Ed25519
 * checks must pass with the same key: one over that message, one over the raw signature followed
 * by the comment. The lines are views into the decoded file text, so that text must outlive them.
 */
#include "updates/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "embedded_config/base64.h"

namespace brindlex {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The lines of a text file; a final line feed ends the last line, a carriage return before a
// line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb" gives "a" and "b", "a\n\n" gives "a" and an empty line, and an empty text gives no
  // lines at all.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed for a last line without a line feed: npos + 1 wraps to 0, so remove_prefix would drop
    // nothing and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode_text(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// `signature` must point at kSignatureBytes readable bytes, as no length comes with it; both
// callers test the size first. A failure inside OpenSSL counts as a mismatch.
bool ed25519_verify(const std::array<std::uint8_t, kPublicKeyBytes>& key, const std::uint8_t* signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing and takes the whole message in one
  // call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match: a mismatch gives 0 and other errors may give a negative value, which a
  // plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), signature, kSignatureBytes, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_blake2b512(),
                 nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

Result<PublicKey> read_public_key(std::string_view public_key_base64) {
  auto file = decode_text(public_key_base64);
  if (!file) return fail("the public key is not valid base64");
  const auto lines = split_lines(*file);
  if (lines.size() < 2) return fail("the public key file has no key line");
  auto bytes = base64_decode(lines[1]);
  // The key line decodes to 2 + 8 + 32 = 42 bytes. The size is tested before the letters, so the
  // indexing stays in range for short input.
  if (!bytes || bytes->size() != 2 + kKeyIdBytes + kPublicKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the public key is not a minisign Ed25519 key");
  }
  PublicKey key;
  // Bytes 2 to 9 are the key id and bytes 10 to 41 the key.
  std::copy_n(bytes->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdBytes, kPublicKeyBytes, key.key.begin());
  return key;
}

}  // namespace

Result<MinisignVerified> verify_minisign(std::string_view data, std::string_view signature_base64,
                                         std::string_view public_key_base64) {
  BRINDLEX_TRY(const PublicKey key, read_public_key(public_key_base64));

  auto file = decode_text(signature_base64);
  if (!file) return fail("the signature is not valid base64");
  const auto lines = split_lines(*file);
  if (lines.size() < 4) return fail("the signature file is incomplete");
  auto signature = base64_decode(lines[1]);
  // 2 + 8 + 64 = 74 bytes; the reads of the letters, the key id and the signature below rely on
  // this exact size.
  if (!signature || signature->size() != 2 + kKeyIdBytes + kSignatureBytes) {
    return fail("the signature line is not a minisign signature");
  }
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return fail("the signature uses an unknown algorithm");
  // A matching id proves nothing by itself; it only tells a wrong key apart from changed data.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return fail("the signature was made with another key");
  }
  const std::uint8_t* signature_bytes = signature->data() + 2 + kKeyIdBytes;

  std::string_view signed_data = data;
  // Declared outside the branch because signed_data becomes a view into it and is read after the
  // branch ends.
  std::optional<std::string> digest;
  if (prehashed) {
    digest = blake2b512(data);
    if (!digest) return fail("could not hash the package");
    signed_data = *digest;
  }
  if (!ed25519_verify(key.key, signature_bytes, signed_data)) return fail("the signature does not match the data");

  if (!lines[2].starts_with(kTrustedPrefix)) return fail("the signature has no trusted comment");
  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != kSignatureBytes) return fail("the trusted comment signature is malformed");
  // The message is the 64 signature bytes, without letters and key id, then the comment without
  // its prefix. This ties the comment to this one signature.
  std::string global_message(reinterpret_cast<const char*>(signature_bytes), kSignatureBytes);
  global_message.append(trusted_comment);
  if (!ed25519_verify(key.key, global->data(), global_message)) {
    return fail("the trusted comment signature does not match");
  }
  return MinisignVerified{std::string(trusted_comment)};
}

}  // namespace brindlex
