#pragma once
// Keys and signatures made by the minisign program (Debian's "minisign"), for update tests.
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlex::testing {

class MinisignKey {
 public:
  // A fresh key pair without a password, in `folder` (created).
  explicit MinisignKey(const std::filesystem::path& folder);

  // Standard base64 of the public-key file: the form of the updater's "pubkey".
  std::string public_key_base64() const;
  // Signs `file` (prehashed unless `legacy`) and answers the base64 of the signature file: the
  // form of a manifest's "signature". An empty trusted comment keeps minisign's own.
  std::string sign(const std::filesystem::path& file, bool legacy = false, std::string_view trusted_comment = {}) const;

  const std::filesystem::path& public_key_file() const { return public_key_; }

 private:
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

// The base64 of a text (for building signature files by hand).
std::string to_base64(std::string_view text);
std::string from_base64(std::string_view text);

}  // namespace brindlex::testing
