/*
 * Converts between bytes and base64 text with OpenSSL's block functions, adding the strictness
 * they lack: decoding checks the characters first and re-encodes padded results to compare them
 * with the input.
 */
#include "embedded_config/base64.h"

#include <openssl/evp.h>

namespace brindlex {

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters per started group of three bytes: 1 byte gives 4, 4 bytes give 8. The
  // terminating NUL OpenSSL also writes falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  // Needed because EVP_DecodeBlock itself tolerates surrounding whitespace.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_base64_char(text[i])) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL counts padding as zero bytes: "TQ==" reports 3, less 2 leaves the single byte "M".
  // "TR==" yields the same byte but re-encodes as "TQ==", so it is refused below.
  out.resize(static_cast<std::size_t>(n) - padding);
  // The unused bits of the last character must be zero (one canonical text per value).
  if (padding > 0) {
    const std::string again = base64_encode(out);
    if (again != text) return std::nullopt;
  }
  return out;
}

}  // namespace brindlex
