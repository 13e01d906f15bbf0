#pragma once
// Snippet matching: exact (after normalisation), sounds-like (Soundex word by word) and near miss
// (close enough to offer an auto-correction, never fires). Pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace brindlex::transcript_text {

inline constexpr std::size_t MAX_SNIPPET_WORDS = 5;
inline constexpr float NEAR_MISS_MIN_SIMILARITY = 0.45f;

// The heard text: trimmed, lowercased (full Unicode, final sigma), one run of , . ! ? removed from
// the end, trimmed again.
std::string normalize_for_snippet(std::string_view transcript);

// A trigger trimmed and lowercased as a whole text (punctuation kept).
std::string lowercase_trigger(std::string_view trigger);
// lowercase_trigger of every snippet, in list order.
std::vector<std::string> lowercase_triggers(const std::vector<records::Snippet>& snippets);

// Same number of words (1 to MAX_SNIPPET_WORDS) and equal, non-empty Soundex codes at every position.
bool snippet_sounds_like(std::string_view lowercased_trigger, std::string_view heard);
// Index of the first lowercased trigger that sounds like the heard text, or nothing.
std::optional<std::size_t> find_sounds_like_trigger(const std::vector<std::string>& lowercased_triggers,
                                                    std::string_view heard);

// The first lowercased trigger that is a near miss of the heard text, or nothing.
std::optional<std::string> find_snippet_near_miss(const std::vector<std::string>& lowercased_triggers,
                                                  std::string_view heard);

// American Soundex over the word's ASCII letters: "R163", or "" when the word has none.
std::string soundex_code(std::string_view word);

// Levenshtein distance over characters (Unicode scalar values), two rows of the table.
std::size_t levenshtein_distance(std::u32string_view a, std::u32string_view b);

// Outcome of the three tiers, in order (exact, then sounds-like, then near miss).
struct SnippetMatch {
  enum class Kind { none, exact, sounds_like, near_miss };
  Kind kind = Kind::none;
  std::string heard;              // normalize_for_snippet of the transcript
  std::size_t snippet_index = 0;  // exact / sounds_like: the snippet that fires
  std::string near_miss_trigger;  // near_miss: the lowercased trigger
  bool fires() const { return kind == Kind::exact || kind == Kind::sounds_like; }
};

// Runs the tiers on a transcript. A trigger that is blank never fires and is never a near miss.
SnippetMatch match_snippet(const std::vector<records::Snippet>& snippets, std::string_view transcript);

}  // namespace brindlex::transcript_text
