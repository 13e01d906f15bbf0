/*
 * Rewrites spoken amounts with a unit as digits and an abbreviation, and the spoken words "full
 * stop" as a punctuation mark. convert_spoken_quantities splits the text at spaces, looks for a
 * run of amount words directly followed by a unit, and hands that run to read_amount. When the run
 * does not form a number, its pieces are copied as they were. apply_spoken_full_stop is a separate
 * pass that works on characters instead of pieces.
 */
#include "transcript_text/quantities.h"

#include <algorithm>
#include <vector>

#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

struct NumberWord {
  std::string_view word;
  std::uint64_t value;
};

// Compound numbers are built from separate pieces by read_amount. A hyphenated "twenty-five" is
// one piece, matches no row and is therefore left as spoken.
constexpr NumberWord NUMBER_WORDS[] = {
    {"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},     {"five", 5},
    {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},     {"eleven", 11},
    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},   {"fifty", 50},
    {"sixty", 60},    {"seventy", 70},  {"eighty", 80},   {"ninety", 90},
};

struct UnitWord {
  std::string_view word;
  std::string_view abbreviation;
};

// Matching is by whole word, so each plural and spelling variant needs its own row.
constexpr UnitWord UNIT_ABBREVIATIONS[] = {
    {"gram", "g"},        {"grams", "g"},        {"gramme", "g"},        {"grammes", "g"},
    {"kilogram", "kg"},   {"kilograms", "kg"},   {"kilogramme", "kg"},   {"kilogrammes", "kg"},
    {"milligram", "mg"},  {"milligrams", "mg"},  {"milligramme", "mg"},  {"milligrammes", "mg"},
    {"microgram", "mcg"}, {"micrograms", "mcg"}, {"microgramme", "mcg"}, {"microgrammes", "mcg"},
    {"litre", "L"},       {"litres", "L"},       {"liter", "L"},         {"liters", "L"},
    {"millilitre", "ml"}, {"millilitres", "ml"}, {"milliliter", "ml"},   {"milliliters", "ml"},
};

bool is_amount_keyword(std::string_view core) {
  return core == "and" || core == "point" || core == "hundred" || core == "thousand";
}

// An empty result means "not a unit", so no row may have an empty abbreviation.
std::string_view unit_abbreviation(std::string_view core) {
  for (const auto& u : UNIT_ABBREVIATIONS)
    if (u.word == core) return u.abbreviation;
  return {};
}

// Index at which the trailing run of "," and "." begins. piece_core takes what lies before it and
// trailing_stops what lies after, so together they cover the piece.
std::size_t stops_start(std::string_view piece) {
  std::size_t end = piece.size();
  while (end > 0 && (piece[end - 1] == ',' || piece[end - 1] == '.')) --end;
  return end;
}

// The piece without its trailing "," and ".", in ASCII lower case.
std::string piece_core(std::string_view piece) { return text::ascii_lower(piece.substr(0, stops_start(piece))); }

// Reads the cores of an amount; nothing when they do not form one.
std::optional<std::string> read_amount(const std::vector<std::string>& cores) {
  // `n` collects the group below a thousand and `t` the finished thousands. "two thousand five
  // hundred and twenty" sets t to 2000 and clears n, then n goes 5, 500, 520, and the result is
  // 2520.
  std::uint64_t n = 0, t = 0;
  bool seen = false, after_point = false;
  std::string whole, digits;
  for (const std::string& core : cores) {
    if (core == "point") {
      // A number word has to come before "point", so "point five" on its own is refused.
      if (after_point || !seen) return std::nullopt;
      whole = std::to_string(n + t);
      after_point = true;
      continue;
    }
    if (core == "and") {
      if (after_point || !seen) return std::nullopt;
      continue;
    }
    const std::optional<std::uint64_t> value = number_word_value(core);
    if (after_point) {
      if (!value || *value > 9) return std::nullopt;
      // Decimals are collected as text, not as a number, so zeros keep their place: "one point
      // zero five" gives "1.05".
      digits.push_back(static_cast<char>('0' + *value));
      continue;
    }
    if (core == "hundred") {
      // A number word must come first. In "a hundred grams" the run is just "hundred", so the
      // phrase stays in words.
      if (!seen) return std::nullopt;
      // The minimum of 1 covers a group that "thousand" has just emptied: "two thousand hundred"
      // gives 2100.
      n = std::max<std::uint64_t>(n, 1) * 100;
      continue;
    }
    if (core == "thousand") {
      if (!seen) return std::nullopt;
      t += std::max<std::uint64_t>(n, 1) * 1000;
      n = 0;
      continue;
    }
    if (!value) return std::nullopt;
    // A value up to 9 needs a free units place: "twenty five" is 25, but "five three" is refused
    // instead of being added up to 8.
    if (*value <= 9 && n % 10 != 0) return std::nullopt;
    n += *value;
    seen = true;
  }
  if (!seen) return std::nullopt;
  if (after_point) {
    // "two point" with no digit after it is not a number.
    if (digits.empty()) return std::nullopt;
    return whole + "." + digits;
  }
  return std::to_string(n + t);
}

}  // namespace

std::optional<std::uint64_t> number_word_value(std::string_view word) {
  const std::string lowered = text::ascii_lower(word);
  for (const auto& w : NUMBER_WORDS)
    if (w.word == lowered) return w.value;
  return std::nullopt;
}

std::string trailing_stops(std::string_view piece) { return std::string(piece.substr(stops_start(piece))); }

std::string convert_spoken_quantities(std::string_view text_in) {
  const std::string valid = text::make_valid_utf8(text_in);
  const std::string_view s(valid);
  // The views point into `valid`, which has to outlive them. Two spaces in a row give an empty
  // piece, so joining with single spaces later restores the original spacing. Other whitespace
  // does not split, so a line feed between amount and unit prevents a conversion.
  std::vector<std::string_view> pieces;
  for (std::string_view rest = s;;) {
    const std::size_t space = rest.find(' ');
    pieces.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  std::vector<std::string> cores(pieces.size());
  std::vector<bool> amount(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    cores[i] = piece_core(pieces[i]);
    amount[i] = number_word_value(cores[i]).has_value() || is_amount_keyword(cores[i]);
  }

  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (std::size_t o = 0; o < pieces.size();) {
    std::size_t run_end = o;
    while (run_end < pieces.size() && amount[run_end]) ++run_end;
    const std::string_view unit = run_end < pieces.size() ? unit_abbreviation(cores[run_end]) : std::string_view{};
    if (run_end == o || unit.empty()) {
      // Every later start inside this run ends at the same place and is copied unchanged as well.
      const std::size_t stop = std::max(run_end, o + 1);
      for (; o < stop; ++o) out.emplace_back(pieces[o]);
      continue;
    }
    // The run excludes the unit at run_end; its core has already been looked up.
    const std::vector<std::string> run(cores.begin() + static_cast<std::ptrdiff_t>(o),
                                       cores.begin() + static_cast<std::ptrdiff_t>(run_end));
    if (const auto value = read_amount(run)) {
      // Stops after the unit are carried over, those inside the amount are not: "five, hundred
      // milligrams," becomes "500 mg,".
      out.push_back(*value + " " + std::string(unit) + trailing_stops(pieces[run_end]));
    } else {
      for (std::size_t j = o; j <= run_end; ++j) out.emplace_back(pieces[j]);
    }
    o = run_end + 1;
  }
  std::string joined;
  joined.reserve(s.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += out[i];
  }
  return joined;
}

// Replaces the phrase where it stands as whole words without escape words before it, so "pain full
// stop next" becomes "pain. next".
std::string apply_spoken_full_stop(std::string_view text_in) {
  const std::u32string chars = text::decode(text_in);
  const std::u32string_view s(chars);
  constexpr std::string_view kPhrase = "full stop";
  std::u32string out;
  out.reserve(s.size());
  std::size_t j = 0;
  while (j < s.size()) {
    bool applies = detail::continues_with(s, j, kPhrase);
    if (applies && j > 0 && detail::is_alnum(s[j - 1])) applies = false;
    if (applies && j + kPhrase.size() < s.size() && detail::is_alnum(s[j + kPhrase.size()])) applies = false;
    if (applies) {
      std::size_t p = detail::trim_end(s, j);
      p = detail::strip_end(s, p, U":,");
      p = detail::trim_end(s, p);
      if (detail::escape_words_end_at(s, p)) applies = false;
    }
    if (!applies) {
      out.push_back(s[j]);
      ++j;
      continue;
    }
    while (!out.empty() && out.back() == U' ') out.pop_back();
    // A comma left before the phrase would otherwise end up in front of the full stop.
    if (!out.empty() && out.back() == U',') out.pop_back();
    // No second stop is written after an existing one, so "done. full stop" gives "done." and a
    // repeated command has no further effect.
    if (out.empty() || out.back() != U'.') out.push_back(U'.');
    j += kPhrase.size();
    while (j < s.size() && detail::in_set(s[j], U"\t !,.:;?")) ++j;
    // The skipped set has no line feed, so a following line break stays and gets no space before
    // it. At the end of the text no space is added either.
    if (j < s.size() && !detail::is_ws(s[j])) out.push_back(U' ');
  }
  return text::encode(out);
}

}  // namespace brindlex::transcript_text
