/*
 * Carries an update from the manifest check to the installed package. check asks the endpoint and
 * stores a newer release under a handle; download_and_install looks the handle up, downloads the
 * package, verifies its signature and only then passes it to install_package. mutex_ guards the
 * stored offers and the handle counter and is not held during network or install work. The free
 * functions at the end work out which install a program file belongs to, which decides whether and
 * where it can update.
 */
#include "updates/release_updater.h"

#include <cstdlib>
#include <filesystem>

#include "common/test_knobs.h"
#include "updates/install_record.h"
#include "updates/minisign.h"

namespace brindlex {

namespace {

constexpr std::size_t kKeptOffers = 8;

std::optional<std::string> process_getenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Members that are missing or of the wrong type leave their setting empty, and an empty endpoint
// is later refused by check. Of several endpoints the first is taken.
UpdaterSettings updater_settings(
    const nlohmann::json& plugins,
    [[maybe_unused]] const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  UpdaterSettings settings;
  if (plugins.is_object() && plugins.contains("updater") && plugins["updater"].is_object()) {
    const nlohmann::json& updater = plugins["updater"];
    if (updater.contains("endpoints") && updater["endpoints"].is_array() && !updater["endpoints"].empty() &&
        updater["endpoints"][0].is_string()) {
      settings.endpoint = updater["endpoints"][0].get<std::string>();
    }
    if (updater.contains("pubkey") && updater["pubkey"].is_string()) {
      settings.public_key = updater["pubkey"].get<std::string>();
    }
  }
#ifdef BRINDLEX_TEST_HOOKS
  if (auto endpoint = test_knob(TestKnob::update_endpoint)) settings.endpoint = *endpoint;
  if (auto key = test_knob(TestKnob::update_pubkey)) settings.public_key = *key;
#endif
  return settings;
}

bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative and be
  // refused as if it were a control character.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  const char host_start = url[kScheme.size()];
  return host_start != '/' && host_start != '?' && host_start != '#' && host_start != '@';
}

// http is kept by reference and must outlive the updater.
ReleaseUpdater::ReleaseUpdater(platform::HttpClient& http, ReleaseUpdaterOptions options)
    : http_(http), options_(std::move(options)) {}

Result<std::optional<platform::UpdateOffer>> ReleaseUpdater::check() {
  const std::string& endpoint = options_.settings.endpoint;
  if (!is_https_address(endpoint)) return fail("the update address is not an https address");
  const auto current = parse_semantic_version(options_.current_version);
  if (!current) return fail("the running version is not a semantic version");

  platform::HttpRequest request;
  request.url = endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kManifestTimeout;
  request.max_body_bytes = options_.max_manifest_bytes;
  BRINDLEX_TRY(const platform::HttpResponse response, http_.perform(request));
  // Compared against the floor rather than the running version, so a newer version already
  // installed or on trial is not offered again.
  BRINDLEX_TRY(std::optional<FoundUpdate> found,
               decide_update(response.status, response.body, offer_floor(*current), options_.platform_keys));
  if (!found) return std::nullopt;

  platform::UpdateOffer offer;
  offer.current_version = options_.current_version;
  offer.version = found->version;
  offer.date = found->date;
  offer.body = found->body;
  offer.raw_json = found->raw_json;
  // Locked after the request, so a slow server does not hold up forget or a download's lookup.
  // Handles count upward and the map is ordered by them, so erasing from the front drops the
  // oldest offers.
  std::lock_guard lock(mutex_);
  offer.rid = next_rid_++;
  found_.emplace(offer.rid, std::move(*found));
  while (found_.size() > kKeptOffers) found_.erase(found_.begin());
  return offer;
}

Status ReleaseUpdater::download_and_install(std::uint64_t rid) {
  FoundUpdate update;
  {
    std::lock_guard lock(mutex_);
    const auto it = found_.find(rid);
    if (it == found_.end()) return fail("the update is no longer known; check for updates again");
    // The offer is copied out so that forget, or newer offers pushing it out, cannot pull it away
    // during the download.
    update = it->second;
  }
  if (!options_.install_paths) return fail("this copy of Brindlex cannot install updates");
  // Asked before the download so that a copy that cannot install fails without fetching the
  // package.
  const Result<UserInstallPaths> paths = options_.install_paths();
  if (!paths) return fail(paths.error());
  if (!is_https_address(update.package.url)) return fail("the package address is not an https address");

  platform::HttpRequest request;
  request.url = update.package.url;
  request.timeout = kPackageTimeout;
  request.max_body_bytes = options_.max_package_bytes;
  BRINDLEX_TRY(const platform::HttpResponse response, http_.perform(request));
  if (response.status < 200 || response.status > 299) {
    return fail("the package download answered HTTP " + std::to_string(response.status));
  }
  if (auto verified = verify_minisign(response.body, update.package.signature, options_.settings.public_key);
      !verified) {
    return fail("the package signature was refused: " + verified.error());
  }
  // `current` may have moved on since the check (another install): never switch it downward.
  if (compare_semantic_versions(update.parsed_version, offer_floor(update.parsed_version)) < 0) {
    // With the update's own version as the start, the floor exceeds it just when something newer
    // is present: 1.3.0 in place stops 1.2.0, while an equal version passes on to install_package.
    return fail("a newer version than " + update.version + " is already installed");
  }
  BRINDLEX_TRY(const InstallOutcome installed, install_package(*paths, response.body, update.version));
  if (options_.log) {
    for (const std::string& line : installed.log_lines) options_.log(line);
    for (const std::string& undone : installed.left_undone) options_.log("updater: " + undone);
  }
  return {};
}

// Takes the highest of the running version, the one current names, the one on trial and the
// refused one: 1.0.0 running with 1.2.0 on trial gives 1.2.0. The install record is read anew on
// each call that finds an install; text that does not parse is passed over, and with no usable
// install the running version stands.
SemanticVersion ReleaseUpdater::offer_floor(const SemanticVersion& running) const {
  SemanticVersion floor = running;
  if (!options_.install_paths) return floor;
  const Result<UserInstallPaths> paths = options_.install_paths();
  if (!paths) return floor;
  const InstallRecord record = read_install_record(paths->layout);
  for (const std::string& text : {folder_version(paths->layout, current_folder(paths->layout)),
                                  folder_version(paths->layout, record.trying), record.refused}) {
    const auto version = parse_semantic_version(text);
    if (version && compare_semantic_versions(*version, floor) > 0) floor = *version;
  }
  return floor;
}

void ReleaseUpdater::forget(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  found_.erase(rid);
}

std::filesystem::path stable_program_path(const std::filesystem::path& running) {
  auto layout = install_of_program(running);
  if (!layout) return running;
  auto paths = user_install_paths(process_getenv);
  if (!paths) return layout->current_program();
  // The install root comes from the program file, and the launcher and desktop entry from the
  // environment, which may point at another data folder.
  paths->layout = *layout;
  return entry_program(*paths);
}

std::string unlinked_current_problem(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  // In an install's versions/ folder, or in `current` itself (a copy of a version's folder).
  const fs::path folder = program.parent_path().parent_path();
  const fs::path versions = folder.parent_path();
  // For <root>/versions/1.2.0/bin/brindlex, folder is versions/1.2.0 and current is
  // <root>/current; for <root>/current/bin/brindlex, folder itself is current.
  const fs::path current = folder.filename() == "current" ? folder : versions.parent_path() / "current";
  std::error_code error;
  // symlink_status looks at current itself; status would follow the link and report a folder for a
  // properly linked install too.
  const auto type = fs::symlink_status(current, error).type();
  if ((versions.filename() != "versions" && folder.filename() != "current") || error ||
      type == fs::file_type::not_found || type == fs::file_type::symlink) {
    return {};
  }
  return current.string() +
         " is not a link (was it restored from a copy that followed links?), so updates cannot be installed; "
         "install the new package with \"brindlex --install\", which repairs it";
}

Result<UserInstallPaths> install_paths_of_program(
    const std::filesystem::path& program, const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  const std::string not_installed =
      "this copy of Brindlex does not run from a per-user install (versions/<version>/bin/brindlex beside a "
      "\"current\" link), so it cannot install updates; install the new package with \"brindlex --install\"";
  auto layout = install_of_program(program);
  if (!layout) {
    if (std::string problem = unlinked_current_problem(program); !problem.empty()) return fail(problem);
    return fail(not_installed);
  }
  auto paths = user_install_paths(getenv);
  if (!paths) return fail(not_installed);
  paths->layout = *layout;
  return *paths;
}

Result<UserInstallPaths> running_install_paths() {
  std::error_code error;
  // The kernel gives this path with links resolved, so a start through the current link still
  // shows the versions folder.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the running program's file is not known, so it cannot install updates");
  return install_paths_of_program(program, process_getenv);
}

}  // namespace brindlex
