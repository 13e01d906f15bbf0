/*
 * Drives the minisign command line through the shell to make key pairs and signatures, and hands
 * the resulting files back as base64 text. The constructor writes the secret key file that sign()
 * later reads.
 */
#include "support/minisign_tool.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "embedded_config/base64.h"
#include "support/temp_dir.h"

namespace brindlex::testing {

namespace {

// Test paths hold no quote; single quotes keep the shell away from the rest.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A missing program also ends in the exception, as the shell then exits with a non-zero status.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("minisign failed: " + command);
  }
}

}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& folder)
    : public_key_(folder / "minisign.pub"), secret_key_(folder / "minisign.key") {
  std::filesystem::create_directories(folder);
  // -W leaves out the password, so sign() never stops at a prompt; -f overwrites a pair already in
  // the folder.
  run("minisign -G -W -f -p " + quoted(public_key_) + " -s " + quoted(secret_key_));
}

std::string MinisignKey::public_key_base64() const { return to_base64(read_file(public_key_)); }

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy, std::string_view trusted_comment) const {
  // Appends to the whole name: app.tar.gz gives app.tar.gz.minisig, beside the signed file.
  const std::filesystem::path signature = file.string() + ".minisig";
  std::string command = "minisign -S -s " + quoted(secret_key_) + " -x " + quoted(signature) + " -m " + quoted(file);
  if (legacy) command += " -l";
  if (!trusted_comment.empty()) command += " -t '" + std::string(trusted_comment) + "'";
  run(command);
  return to_base64(read_file(signature));
}

std::string to_base64(std::string_view text) {
  return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Text that does not decode gives an empty string, not an error.
std::string from_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace brindlex::testing
