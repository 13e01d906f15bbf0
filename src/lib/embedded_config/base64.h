#pragma once
// Standard base64 (RFC 4648, "=" padding) over OpenSSL's block coder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// Strict: whole quads, padding only at the end, no whitespace, the unused bits of the last
// character zero (one canonical text per value). nullopt for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace brindlex
