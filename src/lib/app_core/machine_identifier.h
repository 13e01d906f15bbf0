#pragma once
// This machine's identifier for scrambling the settings mirror's API keys: the SHA-256 digest
// (64 lowercase hex digits) of the machine id text ("/etc/machine-id", else
// "/var/lib/dbus/machine-id"). Never stored or cached.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace brindlex {

inline constexpr const char* kMachineIdentifierError = "Brindlex could not read this PC's hardware identifier.";

Result<std::string> machine_identifier();

// The same rule over the given candidate files (the first readable one with an id wins).
Result<std::string> machine_identifier_from(const std::vector<std::filesystem::path>& candidates);

// Lowercase hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

// Test support: replaces the candidate files process-wide for the lifetime of the object.
class MachineIdSourceOverride {
 public:
  explicit MachineIdSourceOverride(std::vector<std::filesystem::path> candidates);
  ~MachineIdSourceOverride();
  MachineIdSourceOverride(const MachineIdSourceOverride&) = delete;
  MachineIdSourceOverride& operator=(const MachineIdSourceOverride&) = delete;
};

}  // namespace brindlex
