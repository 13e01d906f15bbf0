/*
 * Keys the map by lowercase form, so lookup and insertion must both go through to_lower.
 */
#include "common/case_index.h"

#include "common/unicode_text.h"

namespace brindlex::text {

std::optional<std::size_t> CaseIndex::find(std::string_view text) const {
  auto found = positions_.find(to_lower(text));
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

std::pair<std::size_t, bool> CaseIndex::find_or_add(std::string_view text, std::size_t position) {
  // try_emplace leaves an existing entry alone, so a duplicate gets the first position and false.
  auto [at, added] = positions_.try_emplace(to_lower(text), position);
  return {at->second, added};
}

}  // namespace brindlex::text
