#pragma once
// The template library: the catalog of packs on the product's site and one text file per
// template. Downloads are https only and capped in size; an install downloads every template
// first and only then loads, merges and saves "templates.json" under that file's lock, so an
// edit made while the downloads run is kept and a failed download saves nothing. An install takes
// at most kPackMaxTemplates templates and kImportMaxBytes of downloads; templates that break the
// entry rules (entry_rules.h) are left out, and the reply says so.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "personal_library/entry_rules.h"
#include "records/records.h"

namespace brindlex::personal_library {

inline constexpr std::size_t kCatalogMaxBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kTemplateFileMaxBytes = kTextMaxBytes;

// The first pack whose title equals `title` byte for byte; none when there is none.
const records::LibraryPack* find_pack_by_title(const std::vector<records::LibraryPack>& packs, std::string_view title);

// Every reference (all packs in catalog order, each pack in its order) whose file equals one of
// the requested names byte for byte.
std::vector<records::LibraryTemplateRef> select_library_templates(const std::vector<records::LibraryPack>& packs,
                                                                  const std::vector<std::string>& files);

Result<records::LibraryCatalog> fetch_catalog(App& app);
// Downloads the referenced templates and merges them into the stored list: the number taken and
// those left out.
struct InstallCounts {
  std::uint64_t taken = 0;
  LeftOut left_out;
};
Result<InstallCounts> install_library_templates(App& app, const std::vector<records::LibraryTemplateRef>& refs);

// Commands (tasks on the runtime: they block on the network).
Result<std::vector<records::LibraryPack>> fetch_library_catalog(App& app);
Result<std::string> install_library_pack(App& app, const std::string& title);
Result<std::string> install_library_selection(App& app, const std::vector<std::string>& files);

}  // namespace brindlex::personal_library
