/*
 * Turns the machine's id text into a SHA-256 hex digest. The public call picks the override's
 * files or the default ones, then tries them in order, cleaning and hashing the first usable text.
 * The override is shared by the whole process under one mutex, and every call reads the files
 * again.
 */
#include "app_core/machine_identifier.h"

#include <openssl/evp.h>

#include <mutex>
#include <optional>

#include "app_core/atomic_file.h"
#include "common/unicode_text.h"

namespace brindlex {
namespace {

std::mutex g_override_mutex;
std::optional<std::vector<std::filesystem::path>> g_override;

std::vector<std::filesystem::path> default_candidates() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

Result<std::string> machine_identifier_from(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& file : candidates) {
    auto content = read_whole_file(file);
    // A read error and a result without content are treated alike: the next candidate is tried.
    if (!content || !*content) continue;
    // Trimmed before hashing, so a line feed at the end of the file doesn't change the digest.
    const std::string id(text::trim(text::make_valid_utf8(**content)));
    if (id.empty()) continue;
    std::string digest = sha256_hex(id);
    // A hashing failure ends the search, since another file's id would give this machine a
    // different identifier.
    if (digest.empty()) break;
    return digest;
  }
  return fail(kMachineIdentifierError);
}

Result<std::string> machine_identifier() {
  std::vector<std::filesystem::path> candidates;
  {
    std::lock_guard lock(g_override_mutex);
    // Copied under the lock, so the files are read after it is released.
    candidates = g_override ? *g_override : default_candidates();
  }
  return machine_identifier_from(candidates);
}

MachineIdSourceOverride::MachineIdSourceOverride(std::vector<std::filesystem::path> candidates) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(candidates);
}

MachineIdSourceOverride::~MachineIdSourceOverride() {
  std::lock_guard lock(g_override_mutex);
  g_override.reset();
}

}  // namespace brindlex
