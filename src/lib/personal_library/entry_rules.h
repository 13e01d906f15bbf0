#pragma once
// What an entry brought in from outside (a settings bundle, a template pack) must be to be
// stored, as the add forms hold what is typed: a name (a template's name, a snippet's trigger, a
// vocabulary word, either side of a correction) is one line of at most kNameMaxChars characters
// without control characters; a text (a template's body, a snippet's expansion) is at most
// kTextMaxBytes of UTF-8 without NUL. An entry that breaks a rule is left out and counted, so the
// reply can say what was left out and why.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::personal_library {

inline constexpr std::size_t kNameMaxChars = 200;
inline constexpr std::size_t kTextMaxBytes = std::size_t{1} << 20;
// A settings text, and a template pack's downloads together.
inline constexpr std::size_t kImportMaxBytes = std::size_t{16} << 20;
// Templates one pack or selection may install.
inline constexpr std::size_t kPackMaxTemplates = 100;

enum class EntryKind { template_entry, snippet, word, correction };
enum class EntryProblem { control_characters, long_name, nul_in_text, large_text };

// Control characters: C0 (tab and line breaks too), DEL, C1, and the line and paragraph
// separators U+2028 and U+2029. The text is valid UTF-8.
bool has_control_characters(std::string_view utf8);

// Why a (trimmed) name or text may not be stored; none when it may.
std::optional<EntryProblem> name_problem(std::string_view name);
std::optional<EntryProblem> text_problem(std::string_view text);

// The entries left out of one import or install, by kind and why.
class LeftOut {
 public:
  void add(EntryKind kind, EntryProblem problem);
  bool empty() const;
  // "Left out 2 templates with control characters in a name, 1 vocabulary word with a name over
  // 200 characters."; empty when nothing was left out.
  std::string sentence() const;
  bool operator==(const LeftOut&) const = default;

 private:
  std::array<std::array<std::uint64_t, 4>, 4> counts_{};
};

// Whether a trimmed entry may be stored; when not, its problem is added to `left_out`. `first` is
// the name (the heard text of a correction); `second` the body or expansion (a text), the
// replacement of a correction (a name), nothing for a word.
bool keep_entry(LeftOut& left_out, EntryKind kind, std::string_view first, std::string_view second = {});

}  // namespace brindlex::personal_library
