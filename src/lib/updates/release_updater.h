#pragma once
// The updater: checks the release manifest, downloads a package, verifies its minisign
// signature before anything is written, and installs it beside the running version.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded_config/app_context.h"
#include "platform/http_client.h"
#include "platform/updater.h"
#include "updates/package_install.h"
#include "updates/release_manifest.h"

namespace brindlex {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;                    // 1 MiB
inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} * 1024 * 1024;  // 256 MiB
inline constexpr std::chrono::milliseconds kManifestTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kPackageTimeout = std::chrono::minutes(20);

struct UpdaterSettings {
  std::string endpoint;    // the manifest address (https only)
  std::string public_key;  // base64 of the minisign public-key file
};

// The "updater" plugin settings of the configuration. A test build lets the environment
// variables BRINDLEX_TEST_UPDATE_ENDPOINT and BRINDLEX_TEST_UPDATE_PUBKEY replace them; release
// builds read no such variable.
UpdaterSettings updater_settings(const nlohmann::json& plugins,
                                 const std::function<std::optional<std::string>(std::string_view)>& getenv);

// True for an absolute https address with a host.
bool is_https_address(std::string_view url);

struct ReleaseUpdaterOptions {
  UpdaterSettings settings;
  std::string current_version;             // "0.4.7"
  std::vector<std::string> platform_keys;  // update_platform_keys()
  // Where an install goes: the per-user install the program runs from, or why there is none
  // (the install is then refused with that reason). Asked at install time.
  std::function<Result<UserInstallPaths>()> install_paths;
  // Lines for the log (what an install left undone after its switch).
  std::function<void(std::string_view)> log;
  std::size_t max_manifest_bytes = kMaxManifestBytes;
  std::size_t max_package_bytes = kMaxPackageBytes;
};

class ReleaseUpdater final : public platform::Updater {
 public:
  ReleaseUpdater(platform::HttpClient& http, ReleaseUpdaterOptions options);

  Result<std::optional<platform::UpdateOffer>> check() override;
  Status download_and_install(std::uint64_t rid) override;
  void forget(std::uint64_t rid) override;

 private:
  // The version an offer must be above: the running one, or the one `current` holds or the one on
  // trial when that is newer. A version that could not start counts as present too, so it is not
  // offered again.
  SemanticVersion offer_floor(const SemanticVersion& running) const;

  platform::HttpClient& http_;
  ReleaseUpdaterOptions options_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, FoundUpdate> found_;  // the latest few offers, by handle
};

// The program a login entry or restart names: the install's entry_program() when `running`
// (a resolved path) lies in a per-user install, else `running` itself (a build folder, say).
std::filesystem::path stable_program_path(const std::filesystem::path& running);

// Why a program of an install (in a version's folder, or in `current` itself) cannot update it
// because `current` is no link (a restore that followed links), with the repair; else empty.
std::string unlinked_current_problem(const std::filesystem::path& program);

// The install paths of the running program: the install that /proc/self/exe lies in, with the
// launcher and desktop entry of HOME and XDG_DATA_HOME; else why it runs from no usable install.
Result<UserInstallPaths> running_install_paths();
// The same for a given program file (a resolved path) and environment.
Result<UserInstallPaths> install_paths_of_program(
    const std::filesystem::path& program, const std::function<std::optional<std::string>(std::string_view)>& getenv);

}  // namespace brindlex
