#pragma once
// Finds texts equal ignoring case (text::equals_ignore_case: the full Unicode lowercase of both
// whole texts) in constant time: each text is lowercased once, on its way in or out. Keeps the
// first position recorded for each lowercase form, so lists merged or cleaned through it stay
// linear in their length.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace brindlex::text {

class CaseIndex {
 public:
  CaseIndex() = default;
  explicit CaseIndex(std::size_t expected) { positions_.reserve(expected); }

  // The position recorded for a text equal to `text` ignoring case, or none.
  std::optional<std::size_t> find(std::string_view text) const;
  // The position recorded for `text`'s lowercase form; when there is none yet, records
  // `position` for it and answers {position, true}.
  std::pair<std::size_t, bool> find_or_add(std::string_view text, std::size_t position);

 private:
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace brindlex::text
