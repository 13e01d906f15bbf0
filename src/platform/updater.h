#pragma once
// The self-update service and the process restart. Plain C++ types only.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace brindlex::platform {

// An update that a check found; `rid` is its handle for the install.
struct UpdateOffer {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;              // as the manifest gave it, less any leading "v"
  std::optional<std::string> date;  // pub_date
  std::optional<std::string> body;  // notes
  std::string raw_json;             // the manifest as received
};

// Both calls block (network, disk): run them on the blocking pool. The failure texts are the
// updater's own, for the log.
class Updater {
 public:
  virtual ~Updater() = default;
  // nullopt: no newer version.
  virtual Result<std::optional<UpdateOffer>> check() = 0;
  // Downloads, verifies and installs the update found under `rid`.
  virtual Status download_and_install(std::uint64_t rid) = 0;
  // The handle is no longer needed.
  virtual void forget(std::uint64_t rid) = 0;
};

// Ends this process and starts the program again (the new version after an install). The old
// process has given up the single-instance name before the new one starts.
class ProcessRestart {
 public:
  virtual ~ProcessRestart() = default;
  virtual Status restart() = 0;
};

}  // namespace brindlex::platform
