/*
 * Turns a spoken marker such as "header" or "title" at a sentence start, with the words after it,
 * into a heading on a line of its own. format_spoken_headings walks the text once and copies it
 * through, except where a marker with a usable title begins. It builds a TextIndex first, and
 * take_title reads that index to find where the title ends and where the text resumes. All
 * positions are character offsets into the one decoded text, so an index must not be used with
 * another string. The title casing is also offered separately to callers.
 */
#include "transcript_text/headings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

enum class HeadingStyle { colon_line, upper_title, plain_title };

struct HeadingMarker {
  std::string_view word;
  HeadingStyle style;
};

// The separator test in format_spoken_headings keeps a row from matching inside a longer word, so
// "headings" is left alone. As examples of the styles, "header blood test" gives "Blood Test:" and
// one line feed, "title blood test" gives "BLOOD TEST" and two, and "subtitle blood test" gives
// "Blood Test" and one.
constexpr HeadingMarker HEADING_MARKERS[] = {
    {"heading", HeadingStyle::colon_line},   {"header", HeadingStyle::colon_line},
    {"headline", HeadingStyle::colon_line},  {"title", HeadingStyle::upper_title},
    {"subtitle", HeadingStyle::plain_title},
};

// There is no line feed here, so a title has to begin on the same line as its marker.
constexpr std::u32string_view kMarkerSeparators = U" ,-.:";
// The hyphen is left out, so a list dash after the title survives: "header plan colon - rest"
// becomes "Plan:", a line feed and "- rest".
constexpr std::u32string_view kAfterTitle = U"\t ,.:";
constexpr std::string_view kColon = "colon";

// Positions precomputed once per text, so each attempt at a sentence start costs a few lookups
// instead of a scan of its line.
struct TextIndex {
  std::vector<std::size_t> line_feeds;   // positions of "\n"
  std::vector<std::size_t> full_stops;   // positions of "."
  std::vector<std::size_t> colon_words;  // starts of "colon" with no letter or digit on either side
  std::vector<std::size_t> word_starts;  // word_starts[i]: words starting before position i
  std::vector<std::size_t> ws_back;      // [i]: i moved back over whitespace
  std::vector<std::size_t> sep_back;     // [i]: i moved back over marker separators

  // Each table has one entry more than the text, so the end position is a valid index too. In "ab
  // " (two letters, two spaces) ws_back[4] is 2, because both spaces pass on the value stored
  // after "b".
  explicit TextIndex(std::u32string_view s)
      : word_starts(s.size() + 1, 0), ws_back(s.size() + 1, 0), sep_back(s.size() + 1, 0) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      ws_back[i + 1] = detail::is_ws(s[i]) ? ws_back[i] : i + 1;
      sep_back[i + 1] = detail::in_set(s[i], kMarkerSeparators) ? sep_back[i] : i + 1;
      if (s[i] == U'\n') line_feeds.push_back(i);
      if (s[i] == U'.') full_stops.push_back(i);
      const bool starts_word = !detail::is_ws(s[i]) && (i == 0 || detail::is_ws(s[i - 1]));
      word_starts[i + 1] = word_starts[i] + (starts_word ? 1 : 0);
      if (detail::continues_with(s, i, kColon) && i > 0 && !detail::is_alnum(s[i - 1])) {
        const std::size_t after = i + kColon.size();
        // A following line feed or the end of the text ends the line; neither is a letter or digit.
        if (after == s.size() || !detail::is_alnum(s[after])) colon_words.push_back(i);
      }
    }
  }

  // Binary search, which relies on the constructor adding positions in ascending order. The "none"
  // result is the largest size_t, so std::min with the text length turns it into the end of the
  // text.
  static std::size_t first_at_or_after(const std::vector<std::size_t>& v, std::size_t pos) {
    auto it = std::lower_bound(v.begin(), v.end(), pos);
    return it == v.end() ? static_cast<std::size_t>(-1) : *it;
  }

  // Words in s[begin, end) when s[begin] is not whitespace.
  std::size_t words_in(std::size_t begin, std::size_t end) const {
    // The word at `begin` is counted by the leading 1, because it may not be a word start in the
    // table. In "header -blood test" the title begins at 8, after the hyphen, while the table has
    // that word starting at 7; the sum is 1 + 3 - 2 = 2 words.
    return 1 + word_starts[end] - word_starts[begin + 1];
  }
};

struct Title {
  std::size_t begin = 0, end = 0;  // trimmed title
  std::size_t resume = 0;          // where the text goes on after the title (and "colon")
};

// Finds the title that follows a marker; nothing is returned when it is empty, too long, or looks
// like an ordinary sentence. `after_marker` is the position directly behind the marker word.
std::optional<Title> take_title(std::u32string_view s, const TextIndex& index, std::size_t after_marker) {
  std::size_t start = after_marker;
  while (start < s.size() && detail::in_set(s[start], kMarkerSeparators)) ++start;
  const std::size_t line_end = std::min(TextIndex::first_at_or_after(index.line_feeds, start), s.size());
  std::size_t title_end = line_end;
  bool by_colon = false;
  // Searching from start + 1 leaves at least one character for the title, so in "heading colon"
  // the word "colon" is itself the title.
  const std::size_t colon = TextIndex::first_at_or_after(index.colon_words, start + 1);
  // A spoken "colon" on the line takes precedence over full stops, so "header dr. smith colon"
  // keeps "dr. smith" as its title. Without it the title would run to the line end, and a full
  // stop on the way means the marker word was part of running text.
  if (colon != static_cast<std::size_t>(-1) && colon + kColon.size() <= line_end) {
    title_end = colon;
    by_colon = true;
  } else if (TextIndex::first_at_or_after(index.full_stops, start) < line_end) {
    return std::nullopt;
  }
  // Trim whitespace, strip separators, trim whitespace. The front is walked (attempts start at
  // different places); the back goes through the tables, since many attempts can share a line end.
  Title t;
  t.begin = start;
  while (t.begin < title_end && detail::is_ws(s[t.begin])) ++t.begin;
  while (t.begin < title_end && detail::in_set(s[t.begin], kMarkerSeparators)) ++t.begin;
  while (t.begin < title_end && detail::is_ws(s[t.begin])) ++t.begin;
  // The tables know nothing of t.begin and can step back past it when the title holds nothing but
  // separators, hence the "<=" in the next test.
  t.end = index.ws_back[index.sep_back[index.ws_back[title_end]]];
  if (t.end <= t.begin) return std::nullopt;
  if (index.words_in(t.begin, t.end) > MAX_HEADING_WORDS) return std::nullopt;
  t.resume = title_end + (by_colon ? kColon.size() : 0);
  return t;
}

void append_title_case_word(std::u32string& out, std::u32string_view word) {
  if (word.empty()) return;
  // An uppercase character anywhere keeps the whole word, so "mRNA" does not become "MRNA".
  if (std::any_of(word.begin(), word.end(), [](char32_t c) { return text::is_uppercase(c); })) {
    out.append(word);
    return;
  }
  // The mapping is appended as a string because one character can become several, as "ß" becomes
  // "SS".
  out.append(text::char_to_upper(word.front()));
  out.append(word.substr(1));
}

// Runs of whitespace shrink to one space and none is left at either end; the upper_title style
// does not come through here and keeps its inner spacing.
std::u32string title_case(std::u32string_view s) {
  std::u32string out;
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    while (i < s.size() && detail::is_ws(s[i])) ++i;
    const std::size_t begin = i;
    while (i < s.size() && !detail::is_ws(s[i])) ++i;
    if (i == begin) break;
    if (!first) out.push_back(U' ');
    first = false;
    append_title_case_word(out, s.substr(begin, i - begin));
  }
  return out;
}

}  // namespace

std::string title_case_word(std::string_view word) {
  std::u32string out;
  append_title_case_word(out, text::decode(word));
  return text::encode(out);
}

std::string title_case_words(std::string_view text_in) { return text::encode(title_case(text::decode(text_in))); }

std::string format_spoken_headings(std::string_view text_in) {
  const std::u32string chars = text::decode(text_in);
  const std::u32string_view s(chars);
  const TextIndex index(s);
  std::u32string out;
  out.reserve(s.size());
  // Stays true across whitespace, so a marker is still recognised after the space that follows a
  // full stop. Any other character that does not end a sentence clears it.
  bool sentence_start = true;
  std::size_t p = 0;
  while (p < s.size()) {
    if (sentence_start) {
      const HeadingMarker* marker = nullptr;
      std::optional<Title> title;
      for (const auto& m : HEADING_MARKERS) {
        const std::size_t after = p + m.word.size();
        if (!detail::continues_with(s, p, m.word) || after >= s.size() || !detail::in_set(s[after], kMarkerSeparators))
          continue;
        // A marker without a usable title is not consumed: no row is chosen and its characters are
        // copied like normal text.
        title = take_title(s, index, after);
        if (title) {
          marker = &m;
          break;
        }
      }
      if (marker != nullptr) {
        // The heading needs its own line, so the spaces left from the sentence before are replaced
        // by one line feed. Nothing is added at the start of the text or after an existing line
        // feed.
        if (!out.empty() && out.back() != U'\n') {
          while (!out.empty() && out.back() == U' ') out.pop_back();
          out.push_back(U'\n');
        }
        const std::u32string_view words = s.substr(title->begin, title->end - title->begin);
        switch (marker->style) {
          case HeadingStyle::colon_line:
            out += title_case(words);
            out += U":\n";
            break;
          case HeadingStyle::upper_title:
            out += text::decode(text::to_upper(text::encode(words)));
            out += U"\n\n";
            break;
          case HeadingStyle::plain_title:
            out += title_case(words);
            out += U"\n";
            break;
        }
        p = title->resume;
        while (p < s.size() && detail::in_set(s[p], kAfterTitle)) ++p;
        // The style has already written its line feeds, so one from the input is dropped; further
        // ones remain as blank lines.
        if (p < s.size() && s[p] == U'\n') ++p;
        // Allows a second heading directly after the first, such as a title followed by a
        // subtitle.
        sentence_start = true;
        continue;
      }
    }
    const char32_t c = s[p];
    out.push_back(c);
    ++p;
    if (c == U'.' || c == U'!' || c == U'?' || c == U'\n')
      sentence_start = true;
    else if (!detail::is_ws(c))
      sentence_start = false;
  }
  return text::encode(out);
}

}  // namespace brindlex::transcript_text
