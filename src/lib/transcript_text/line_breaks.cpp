/*
 * Converts spoken line-break commands into line feeds, in two ways. split_line_break_commands
 * peels commands off the end of the text and returns their breaks separately, while
 * replace_line_break_commands rewrites commands wherever they stand. Both share one phrase table
 * and leave a command alone when escape words precede it. The two functions that take a cleanup
 * mode choose between these passes and returning the text without conversion.
 */
#include "transcript_text/line_breaks.h"

#include <vector>

#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

struct LineBreakCommand {
  std::string_view phrase;
  std::string_view replacement;
};

// Earlier rows are tried first.
constexpr LineBreakCommand LINE_BREAK_COMMANDS[] = {
    {"new paragraph", "\n\n"}, {"next paragraph", "\n\n"}, {"new line", "\n"}, {"next line", "\n"}, {"newline", "\n"},
};

constexpr std::u32string_view kEndPunctuation = U",.!?";

}  // namespace

// Works backwards, one command per round. For "take one daily. new line, new paragraph." the first
// round removes "new paragraph", the second "new line", and the third finds no command. The body
// is "take one daily." and the suffix is one line feed followed by two.
LineBreakSplit split_line_break_commands(std::string_view text_in) {
  const std::u32string chars = text::decode(text_in);
  const std::u32string_view s(chars);
  std::vector<std::string_view> found;  // replacements, last spoken first
  std::size_t end = s.size();           // the text is s[0, end)
  for (;;) {
    // `t` is a trial position. `end` moves only once a command is accepted, so punctuation and
    // whitespace after the last ordinary word stay in the body.
    std::size_t t = detail::trim_end(s, end);
    t = detail::strip_end(s, t, kEndPunctuation);
    t = detail::trim_end(s, t);
    if (t == 0) break;
    const LineBreakCommand* row = nullptr;
    for (const auto& r : LINE_BREAK_COMMANDS)
      if (detail::ends_with_at(s, t, r.phrase)) {
        row = &r;
        break;
      }
    if (row == nullptr) break;
    const std::size_t f = t - row->phrase.size();
    if (f > 0) {
      // The phrase has to be a word of its own: "renew line" ends with "new line" but is not a
      // command.
      if (!detail::is_ws(s[f - 1])) break;
      if (detail::escape_words_end_at(s, detail::trim_end(s, f))) break;
    }
    end = detail::trim_end(s, f);
    found.push_back(row->replacement);
  }
  LineBreakSplit out;
  out.body = text::encode(s.substr(0, end));
  // The commands were found from last to first, so walking backwards restores the spoken order.
  for (auto it = found.rbegin(); it != found.rend(); ++it) out.suffix.append(*it);
  return out;
}

// Scans forward and repairs the punctuation around each command: "pain, new line. Rest" becomes
// "pain", a line feed and "Rest".
std::string replace_line_break_commands(std::string_view text_in) {
  const std::u32string chars = text::decode(text_in);
  const std::u32string_view s(chars);
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const LineBreakCommand* row = nullptr;
    for (const auto& r : LINE_BREAK_COMMANDS) {
      if (!detail::continues_with(s, i, r.phrase)) continue;
      if (i > 0 && detail::is_alnum(s[i - 1])) continue;
      const std::size_t after = i + r.phrase.size();
      if (after < s.size() && detail::is_alnum(s[after])) continue;
      // `p` serves only to look for escape words behind punctuation; the output is not changed by
      // it.
      std::size_t p = detail::trim_end(s, i);
      p = detail::strip_end(s, p, U":,");
      p = detail::trim_end(s, p);
      if (detail::escape_words_end_at(s, p)) continue;
      row = &r;
      break;
    }
    if (row == nullptr) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    while (!out.empty() && out.back() == U' ') out.pop_back();
    // One comma is dropped, as the break replaces the pause it marked; a full stop before the
    // command is kept. Line feeds already written also stay, so consecutive commands add up.
    if (!out.empty() && out.back() == U',') out.pop_back();
    for (char ch : row->replacement) out.push_back(static_cast<char32_t>(ch));
    i += row->phrase.size();
    while (i < s.size() && detail::in_set(s[i], U"!,.:;?")) ++i;
    while (i < s.size() && detail::is_ws(s[i])) ++i;
  }
  return text::encode(out);
}

LineBreakSplit split_trailing_line_breaks(std::string_view text_in, std::string_view cleanup_mode) {
  if (cleanup_mode != "professional") return {text::make_valid_utf8(text_in), {}};
  return split_line_break_commands(text_in);
}

std::string apply_spoken_line_breaks(std::string_view text_in, std::string_view cleanup_mode) {
  if (cleanup_mode != "professional") return text::make_valid_utf8(text_in);
  return replace_line_break_commands(text_in);
}

}  // namespace brindlex::transcript_text
