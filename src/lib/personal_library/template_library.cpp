/*
 * Fetches the catalog of template packs and installs a whole pack or a chosen set of files into
 * the stored templates. Both install commands fetch a new catalog, pick references from it and
 * hand them to install_library_templates, which downloads all the bodies into memory and then
 * merges and saves them in one step under the templates lock. The first failed check or download
 * ends the install with its own message, before anything is written. Requests go through get,
 * which turns exceptions into ordinary failures.
 */
#include "personal_library/template_library.h"

#include <exception>

#include "app_core/library_files.h"
#include "app_core/shared_http_client.h"
#include "personal_library/body_text.h"
#include "personal_library/library_address.h"
#include "personal_library/settings_import.h"
#include "platform/http_client.h"

namespace brindlex::personal_library {
namespace {

// The shared client's wording for a body over the request's cap: the body could not be read.

struct Downloaded {
  std::string name;
  std::string body;
};

platform::HttpOutcome get(App& app, const std::string& url, std::size_t max_bytes) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_body_bytes = max_bytes;
  // The client may throw as well as return a failure. Both reach the callers as an HttpFailure, so
  // they have one path to check; a caught exception gets the kind `other` and is therefore not
  // taken for an oversized body.
  try {
    return shared_http_client(app).perform_detailed(request);
  } catch (const std::exception& error) {
    return std::unexpected(platform::HttpFailure{platform::HttpFailureKind::other, error.what()});
  }
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string with_left_out(std::string reply, const InstallCounts& counts) {
  if (!counts.left_out.empty()) {
    reply += ' ';
    reply += counts.left_out.sentence();
  }
  return reply;
}

}  // namespace

const records::LibraryPack* find_pack_by_title(const std::vector<records::LibraryPack>& packs, std::string_view title) {
  for (const auto& pack : packs) {
    // The result points into `packs`, so it holds only while that vector lives unchanged.
    if (pack.title == title) return &pack;
  }
  return nullptr;
}

std::vector<records::LibraryTemplateRef> select_library_templates(const std::vector<records::LibraryPack>& packs,
                                                                  const std::vector<std::string>& files) {
  std::vector<records::LibraryTemplateRef> selected;
  for (const auto& pack : packs) {
    for (const auto& ref : pack.templates) {
      for (const auto& file : files) {
        if (ref.file == file) {
          selected.push_back(ref);
          // Stops at the first match, so a name requested twice does not select the same reference
          // twice. A file listed in two packs is still selected once for each.
          break;
        }
      }
    }
  }
  return selected;
}

Result<records::LibraryCatalog> fetch_catalog(App& app) {
  const std::string base = template_library_base(app);
  if (auto parsed = parse_web_address(base); !parsed)
    return fail("Could not reach the template library: " + parsed.error());
  auto response = get(app, catalog_address(base), kCatalogMaxBytes);
  if (!response) {
    // An oversized body means the library did answer, so it is reported as an invalid catalog and
    // not as a library that can't be reached.
    if (response.error().kind == platform::HttpFailureKind::too_large)
      return fail("The library catalog was invalid: " + response.error().message);
    return fail("Could not reach the template library: " + response.error().message);
  }
  if (!is_success(response->status))
    return fail("The template library returned HTTP " + http_status_text(response->status) + ".");
  auto catalog = records::library_catalog_from_json(std::string_view(response->body));
  if (!catalog) return fail("The library catalog was invalid: " + catalog.error());
  return *catalog;
}

Result<InstallCounts> install_library_templates(App& app, const std::vector<records::LibraryTemplateRef>& refs) {
  auto base = parse_web_address(template_library_base(app));
  if (!base) return fail("Library address was invalid: " + base.error());
  // A catalog can list thousands: none of them is fetched then.
  if (refs.size() > kPackMaxTemplates) {
    return fail("Could not install " + std::to_string(refs.size()) + " templates: Brindlex installs at most " +
                std::to_string(kPackMaxTemplates) + " at a time.");
  }
  // A file that can't be loaded is reported before anything is downloaded.
  BRINDLEX_TRY_VOID(load_templates(app));

  std::vector<Downloaded> downloads;
  downloads.reserve(refs.size());
  std::size_t downloaded_bytes = 0;
  for (const auto& ref : refs) {
    if (std::string problem = plain_file_name_problem(ref.file); !problem.empty())
      return fail("Template address was invalid: " + problem);
    const std::string url = template_file_address(*base, ref.file);
    auto response = get(app, url, kTemplateFileMaxBytes);
    if (!response) {
      if (response.error().kind == platform::HttpFailureKind::too_large)
        return fail("Could not read \"" + ref.name + "\": " + response.error().message);
      return fail("Could not download \"" + ref.name + "\": " + response.error().message);
    }
    if (!is_success(response->status))
      return fail("Could not download \"" + ref.name + "\" (HTTP " + http_status_text(response->status) + ").");
    // Counts the bytes as received, before decoding. Each file has its own cap, but many files
    // together could still fill the memory, so the sum is checked after every download; it can
    // pass kImportMaxBytes by one file at most before the loop stops.
    downloaded_bytes += response->body.size();
    if (downloaded_bytes > kImportMaxBytes) {
      // The shift by 20 turns bytes into whole MiB: 3,145,728 would be shown as 3.
      return fail("Could not install the templates: together they are larger than " +
                  std::to_string(kImportMaxBytes >> 20) + " MiB.");
    }
    downloads.push_back(
        Downloaded{ref.name, decode_body_text(response->body, header_value(response->headers, "Content-Type"))});
  }

  return with_library_file_lock(app, LibraryFile::templates, [&]() -> Result<InstallCounts> {
    // Loaded a second time on purpose: the load before the downloads only showed that the file can
    // be read, and its list may be out of date by now.
    BRINDLEX_TRY(auto templates, load_templates(app));
    InstallCounts counts;
    // Merging follows the order of `refs`. An update of a stored template counts as taken just
    // like a new one, so the number can be larger than the growth of the list.
    for (const auto& download : downloads)
      counts.taken += merge_template(templates, download.name, download.body, counts.left_out) ? 1 : 0;
    BRINDLEX_TRY_VOID(save_templates(app, templates));
    return counts;
  });
}

Result<std::vector<records::LibraryPack>> fetch_library_catalog(App& app) {
  BRINDLEX_TRY(auto catalog, fetch_catalog(app));
  return std::move(catalog.packs);
}

Result<std::string> install_library_pack(App& app, const std::string& title) {
  BRINDLEX_TRY(auto catalog, fetch_catalog(app));
  const records::LibraryPack* pack = find_pack_by_title(catalog.packs, title);
  if (!pack) return fail("That pack could not be found in the library.");
  // `pack` points into `catalog`, which therefore has to stay alive until the install returns.
  BRINDLEX_TRY(auto counts, install_library_templates(app, pack->templates));
  return with_left_out("Installed " + std::to_string(counts.taken) + " templates from " + title + ".", counts);
}

Result<std::string> install_library_selection(App& app, const std::vector<std::string>& files) {
  if (files.empty()) return fail("Nothing selected — tick the templates you want first.");
  BRINDLEX_TRY(auto catalog, fetch_catalog(app));
  const auto selected = select_library_templates(catalog.packs, files);
  if (selected.empty()) return fail("Those templates were not found in the library.");
  BRINDLEX_TRY(auto counts, install_library_templates(app, selected));
  return with_left_out("Installed " + std::to_string(counts.taken) + " selected templates.", counts);
}

}  // namespace brindlex::personal_library
