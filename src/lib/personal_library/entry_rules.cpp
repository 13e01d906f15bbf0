/*
 * Checks names and texts against the storage limits and tallies what was refused. keep_entry picks
 * the rule for each field by the entry's kind, records at most one problem in the caller's LeftOut
 * and tells whether to store the entry. After the whole import, LeftOut::sentence turns the tally
 * into one line for the reply.
 */
#include "personal_library/entry_rules.h"

#include "common/unicode_text.h"

namespace brindlex::personal_library {
namespace {

std::string_view kind_noun(EntryKind kind, bool plural) {
  switch (kind) {
    case EntryKind::template_entry:
      return plural ? "templates" : "template";
    case EntryKind::snippet:
      return plural ? "snippets" : "snippet";
    case EntryKind::word:
      return plural ? "vocabulary words" : "vocabulary word";
    case EntryKind::correction:
      return plural ? "corrections" : "correction";
  }
  return "";
}

std::string problem_phrase(EntryProblem problem) {
  switch (problem) {
    case EntryProblem::control_characters:
      return "with control characters in a name";
    case EntryProblem::long_name:
      return "with a name over " + std::to_string(kNameMaxChars) + " characters";
    case EntryProblem::nul_in_text:
      return "with a NUL character in its text";
    case EntryProblem::large_text:
      // The shift turns bytes into MiB: 1048576 >> 20 is 1.
      return "with a text over " + std::to_string(kTextMaxBytes >> 20) + " MiB";
  }
  return "";
}

}  // namespace

// Scans bytes without decoding. That works because in valid UTF-8 a byte below 0x80 is a character
// of its own, and C2 and E2 occur only as lead bytes.
bool has_control_characters(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // C1 is U+0080 to U+009F: C2 80 to C2 9F; U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (byte == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    if (byte == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(utf8[i + 2]);
      if (last == 0xA8 || last == 0xA9) return true;
    }
  }
  return false;
}

std::optional<EntryProblem> name_problem(std::string_view name) {
  if (has_control_characters(name)) return EntryProblem::control_characters;
  // A character takes at least one byte, so a name of up to 200 bytes passes without counting. 150
  // two-byte letters make 300 bytes, are counted, and pass too.
  if (name.size() > kNameMaxChars && text::char_count(name) > kNameMaxChars) return EntryProblem::long_name;
  return std::nullopt;
}

std::optional<EntryProblem> text_problem(std::string_view text) {
  // Testing the size first bounds the NUL search to texts within the limit.
  if (text.size() > kTextMaxBytes) return EntryProblem::large_text;
  if (text.find('\0') != std::string_view::npos) return EntryProblem::nul_in_text;
  return std::nullopt;
}

void LeftOut::add(EntryKind kind, EntryProblem problem) {
  // The enum values are the indexes, so a new kind or problem needs a larger table in the header.
  // Their order also sets the order of the parts in sentence().
  ++counts_[static_cast<std::size_t>(kind)][static_cast<std::size_t>(problem)];
}

bool LeftOut::empty() const {
  for (const auto& by_problem : counts_)
    for (std::uint64_t count : by_problem)
      if (count != 0) return false;
  return true;
}

std::string LeftOut::sentence() const {
  std::string parts;
  for (std::size_t kind = 0; kind < counts_.size(); ++kind) {
    for (std::size_t problem = 0; problem < counts_[kind].size(); ++problem) {
      const std::uint64_t count = counts_[kind][problem];
      if (count == 0) continue;
      if (!parts.empty()) parts += ", ";
      parts += std::to_string(count) + " ";
      parts += kind_noun(static_cast<EntryKind>(kind), count != 1);
      parts += ' ';
      parts += problem_phrase(static_cast<EntryProblem>(problem));
    }
  }
  if (parts.empty()) return parts;
  // Appended, not "literal" + string: GCC 12 at -O3 warns falsely (-Wrestrict) about that form.
  std::string sentence = "Left out ";
  sentence += parts;
  sentence += '.';
  return sentence;
}

// The second field is checked only when the first passes, so an entry with two faults is counted
// once. Empty fields pass, as no rule here tests for them.
bool keep_entry(LeftOut& left_out, EntryKind kind, std::string_view first, std::string_view second) {
  std::optional<EntryProblem> problem = name_problem(first);
  if (!problem) {
    switch (kind) {
      case EntryKind::template_entry:
      case EntryKind::snippet:
        problem = text_problem(second);
        break;
      case EntryKind::correction:
        problem = name_problem(second);
        break;
      case EntryKind::word:
        break;
    }
  }
  if (problem) left_out.add(kind, *problem);
  return !problem;
}

}  // namespace brindlex::personal_library
