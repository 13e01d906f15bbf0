/*
 * Compares the sent text with the answer in up to two steps: the ratio of their decoded character
 * counts, then the share of sent words that the answer lacks. Both word lists go through the same
 * normalization, so changes in case or punctuation and removed fillers do not count as losses. The
 * first check that fails returns its message; acceptance passes the answer through
 * make_valid_utf8.
 */
#include "transcript_text/cleanup_check.h"

#include <charconv>
#include <unordered_map>

#include "transcript_text/corrections.h"
#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

// A single-precision figure written with a fixed number of decimals (the float widens exactly),
// always with a "." whatever the process locale (printf would follow LC_NUMERIC, which GTK sets).
std::string fixed(float value, int decimals) {
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) return "?";
  return std::string(buffer, written.ptr);
}

constexpr std::string_view FILLER_WORDS[] = {"um", "uh", "er", "ah", "mm", "umm", "uhh", "erm", "hmm"};

}  // namespace

// Compares exactly, so the word must already be normalized: "um" matches, "Um," does not.
bool is_filler_word(std::string_view normalized) {
  for (std::string_view f : FILLER_WORDS)
    if (f == normalized) return true;
  return false;
}

std::vector<std::string> normalized_words(std::string_view text_in) {
  std::vector<std::string> words;
  const std::u32string chars = text::decode(text_in);
  const std::u32string_view s(chars);
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && detail::is_ws(s[i])) ++i;
    const std::size_t begin = i;
    while (i < s.size() && !detail::is_ws(s[i])) ++i;
    if (i == begin) break;
    std::string word = normalize_word(text::encode(s.substr(begin, i - begin)));
    if (word.empty() || is_filler_word(word)) continue;
    words.push_back(std::move(word));
  }
  return words;
}

Result<std::string> check_cleanup_result(std::string_view transcript, std::string_view cleaned, bool template_active,
                                         std::string_view cleanup_mode) {
  // Texts under 80 characters skip both checks, which also keeps the divisor of the ratio above
  // zero.
  const std::size_t transcript_chars = text::decode(transcript).size();
  if (template_active || transcript_chars < REFUSAL_MIN_CHARS) return text::make_valid_utf8(cleaned);

  const std::size_t cleaned_chars = text::decode(cleaned).size();
  const float ratio = static_cast<float>(cleaned_chars) / static_cast<float>(transcript_chars);
  // The limits themselves pass: for 100 characters sent, 50 to 200 are accepted.
  if (ratio < REFUSAL_LENGTH_RATIO_MIN || ratio > REFUSAL_LENGTH_RATIO_MAX)
    return fail("Formatting returned " + fixed(ratio, 2) + "\u00D7 the dictation \u2014 treating it as a refusal.");

  if (cleanup_mode == "professional") return text::make_valid_utf8(cleaned);

  const std::vector<std::string> sent = normalized_words(transcript);
  // A text of only fillers and signs leaves no words, and the share below would divide by zero.
  if (sent.empty()) return text::make_valid_utf8(cleaned);
  // Counts each word, so one sent twice must come back twice; order and added words do not matter.
  std::unordered_map<std::string, std::size_t> remaining;
  for (std::string& w : normalized_words(cleaned)) ++remaining[std::move(w)];
  std::size_t dropped = 0;
  for (const std::string& w : sent) {
    auto it = remaining.find(w);
    if (it != remaining.end() && it->second > 0)
      --it->second;
    else
      ++dropped;
  }
  const float share = static_cast<float>(dropped) / static_cast<float>(sent.size());
  // With 20 words sent, 4 dropped give 0.2 and pass; 5 give 0.25 and are refused as "25%".
  if (share > REFUSAL_MAX_DROPPED_SHARE)
    return fail("Formatting dropped " + fixed(share * 100.0f, 0) + "% of the words \u2014 treating it as a refusal.");
  return text::make_valid_utf8(cleaned);
}

}  // namespace brindlex::transcript_text
