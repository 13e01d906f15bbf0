#include "transcript_text/heading_spacing.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

struct Spacing {
  std::size_t before = 0;
  std::size_t after = 0;
};

// The spoken markers that make a heading line with a colon; "title" and "subtitle" do not.
constexpr std::string_view kSpacingMarkers[] = {"heading", "header", "headline"};
constexpr std::u32string_view kSeparators = U" ,-:";
constexpr std::string_view kColon = "colon";
constexpr std::size_t kMaxTitleWords = 8;

std::vector<std::u32string_view> split_lines(std::u32string_view s) {
  std::vector<std::u32string_view> lines;
  for (;;) {
    const std::size_t lf = s.find(U'\n');
    lines.push_back(s.substr(0, lf));
    if (lf == std::u32string_view::npos) break;
    s.remove_prefix(lf + 1);
  }
  return lines;
}

std::u32string_view trim(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && detail::is_ws(s[b])) ++b;
  while (e > b && detail::is_ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool is_blank(std::u32string_view line) { return trim(line).empty(); }

// A trimmed line that can be a heading: at least two bytes, ending with ":".
bool heading_shaped(std::u32string_view t) { return !t.empty() && t.back() == U':' && text::encode(t).size() >= 2; }

std::string ascii_lower_key(std::u32string_view t) { return text::ascii_lower(text::encode(t)); }

// Sorted positions of every occurrence of an ASCII phrase (ASCII case ignored).
std::vector<std::size_t> occurrences(std::u32string_view s, std::string_view phrase, bool overlapping) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + phrase.size() <= s.size();) {
    if (detail::continues_with(s, i, phrase)) {
      at.push_back(i);
      i += overlapping ? 1 : phrase.size();
    } else {
      ++i;
    }
  }
  return at;
}

std::size_t first_at_or_after(const std::vector<std::size_t>& v, std::size_t pos) {
  auto it = std::lower_bound(v.begin(), v.end(), pos);
  return it == v.end() ? std::u32string_view::npos : *it;
}

// Per-position tables over the dictated text, so that each spoken marker costs a few lookups
// however long its line is and however many markers share it.
struct DictatedIndex {
  std::vector<std::size_t> line_feeds;   // positions of "\n"
  std::vector<std::size_t> colons;       // every start of "colon" (ASCII case ignored)
  std::vector<std::size_t> word_starts;  // [i]: words starting before position i
  std::vector<std::size_t> ws_back;      // [i]: i moved back over whitespace
  std::vector<std::size_t> sep_back;     // [i]: i moved back over marker separators
  std::vector<std::size_t> lf_before;    // [i]: line feeds in the whitespace run ending at i
  std::vector<std::size_t> lf_after;     // [i]: line feeds in the run of whitespace and ",.:" from i

  explicit DictatedIndex(std::u32string_view s)
      : word_starts(s.size() + 1, 0),
        ws_back(s.size() + 1, 0),
        sep_back(s.size() + 1, 0),
        lf_before(s.size() + 1, 0),
        lf_after(s.size() + 1, 0) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == U'\n') line_feeds.push_back(i);
      if (detail::continues_with(s, i, kColon)) colons.push_back(i);
      const bool ws = detail::is_ws(s[i]);
      word_starts[i + 1] = word_starts[i] + ((!ws && (i == 0 || detail::is_ws(s[i - 1]))) ? 1 : 0);
      ws_back[i + 1] = ws ? ws_back[i] : i + 1;
      sep_back[i + 1] = detail::in_set(s[i], kSeparators) ? sep_back[i] : i + 1;
      lf_before[i + 1] = ws ? lf_before[i] + (s[i] == U'\n') : 0;
    }
    for (std::size_t i = s.size(); i-- > 0;)
      lf_after[i] = (detail::is_ws(s[i]) || detail::in_set(s[i], U",.:")) ? lf_after[i + 1] + (s[i] == U'\n') : 0;
  }

  // Words in s[begin, end) when s[begin] is not whitespace.
  std::size_t words_in(std::size_t begin, std::size_t end) const {
    return 1 + word_starts[end] - word_starts[begin + 1];
  }
};

// `key_lengths`: the lengths (in characters) of the cleaned text's heading-shaped lines. A title
// whose key has another length can never match a line, and leaving it out of the map changes
// nothing, so its key is not built.
void collect_spoken_headings(std::u32string_view s, const std::unordered_set<std::size_t>& key_lengths,
                             std::unordered_map<std::string, Spacing>& map) {
  const DictatedIndex index(s);
  for (std::string_view marker : kSpacingMarkers) {
    for (std::size_t m : occurrences(s, marker, false)) {
      if (m > 0 && detail::is_alnum(s[m - 1])) continue;
      const std::size_t sep = m + marker.size();
      if (sep >= s.size() || !detail::in_set(s[sep], kSeparators)) continue;
      const std::size_t line_end = std::min(first_at_or_after(index.line_feeds, sep), s.size());
      std::size_t title_end = line_end;
      bool by_colon = false;
      const std::size_t colon = first_at_or_after(index.colons, sep);
      if (colon != std::u32string_view::npos && colon + kColon.size() <= line_end) {
        title_end = colon;
        by_colon = true;
      }
      // Trim whitespace, strip separators, trim whitespace: at the front by walking (the runs
      // after different markers do not overlap), at the back through the tables.
      std::size_t begin = sep;
      while (begin < title_end && detail::is_ws(s[begin])) ++begin;
      while (begin < title_end && detail::in_set(s[begin], kSeparators)) ++begin;
      while (begin < title_end && detail::is_ws(s[begin])) ++begin;
      const std::size_t end = index.ws_back[index.sep_back[index.ws_back[title_end]]];
      if (end <= begin) continue;
      if (index.words_in(begin, end) > kMaxTitleWords) continue;
      if (!key_lengths.contains(end - begin + 1)) continue;

      const std::size_t after_lf = index.lf_after[title_end + (by_colon ? kColon.size() : 0)];
      const std::size_t before_lf = index.lf_before[m];
      map[ascii_lower_key(s.substr(begin, end - begin)) + ":"] = {before_lf > 0 ? before_lf - 1 : 0,
                                                                  after_lf > 0 ? after_lf - 1 : 0};
    }
  }
}

void collect_colon_lines(std::u32string_view s, std::unordered_map<std::string, Spacing>& map) {
  const std::vector<std::u32string_view> lines = split_lines(s);
  const std::size_t n = lines.size();
  std::vector<bool> blank(n);
  for (std::size_t i = 0; i < n; ++i) blank[i] = is_blank(lines[i]);
  // Blank lines directly above each line.
  std::vector<std::size_t> blank_above(n, 0);
  for (std::size_t i = 1; i < n; ++i) blank_above[i] = blank[i - 1] ? blank_above[i - 1] + 1 : 0;
  // Index of the next non-blank line after each line (n when none).
  std::vector<std::size_t> next_text(n + 1, n);
  for (std::size_t i = n; i-- > 0;) next_text[i] = (i + 1 < n && !blank[i + 1]) ? i + 1 : next_text[i + 1];

  for (std::size_t i = 0; i < n; ++i) {
    const std::u32string_view t = trim(lines[i]);
    if (!heading_shaped(t)) continue;
    const std::size_t next = next_text[i];
    if (next >= n) continue;
    map[ascii_lower_key(t)] = {blank_above[i], next - i - 1};
  }
}

}  // namespace

std::string collapse_line_end_colons(std::string_view cleaned) {
  const std::u32string chars = text::decode(cleaned);
  std::u32string out;
  out.reserve(chars.size());
  bool first = true;
  for (std::u32string_view line : split_lines(chars)) {
    if (!first) out.push_back(U'\n');
    first = false;
    const std::size_t t = detail::trim_end(line, line.size());
    const std::u32string_view trimmed = line.substr(0, t);
    if (trimmed.ends_with(U"::") && (trimmed == U"::" || !trimmed.ends_with(U":::"))) {
      out.append(trimmed.substr(0, t - 1));
      out.append(line.substr(t));
    } else {
      out.append(line);
    }
  }
  return text::encode(out);
}

std::string restore_heading_spacing(std::string_view dictated, std::string_view cleaned) {
  const std::u32string d = text::decode(dictated);
  const std::u32string c = text::decode(cleaned);
  const std::vector<std::u32string_view> lines = split_lines(c);
  const std::size_t n = lines.size();
  std::unordered_set<std::size_t> key_lengths;
  for (std::u32string_view line : lines) {
    const std::u32string_view t = trim(line);
    if (heading_shaped(t)) key_lengths.insert(t.size());
  }
  std::unordered_map<std::string, Spacing> map;
  collect_spoken_headings(d, key_lengths, map);
  collect_colon_lines(d, map);
  if (map.empty()) return text::make_valid_utf8(cleaned);

  std::vector<bool> blank(n);
  for (std::size_t i = 0; i < n; ++i) blank[i] = is_blank(lines[i]);
  std::vector<std::size_t> next_text(n + 1, n);
  for (std::size_t i = n; i-- > 0;) next_text[i] = (i + 1 < n && !blank[i + 1]) ? i + 1 : next_text[i + 1];

  std::vector<std::u32string_view> out;
  std::vector<bool> out_blank;
  out.reserve(n);
  auto push = [&](std::u32string_view line, bool is_blank_line) {
    out.push_back(line);
    out_blank.push_back(is_blank_line);
  };
  for (std::size_t i = 0; i < n;) {
    const std::u32string_view t = trim(lines[i]);
    const auto hit = heading_shaped(t) ? map.find(ascii_lower_key(t)) : map.end();
    if (hit == map.end()) {
      push(lines[i], blank[i]);
      ++i;
      continue;
    }
    while (!out.empty() && out_blank.back()) {
      out.pop_back();
      out_blank.pop_back();
    }
    if (!out.empty())
      for (std::size_t k = 0; k < hit->second.before; ++k) push(U"", true);
    push(lines[i], false);
    const std::size_t next = next_text[i];
    if (next < n) {
      for (std::size_t k = 0; k < hit->second.after; ++k) push(U"", true);
      i = next;
    } else {
      ++i;
    }
  }
  std::u32string joined;
  joined.reserve(c.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined.push_back(U'\n');
    joined.append(out[i]);
  }
  return text::encode(joined);
}

}  // namespace brindlex::transcript_text
