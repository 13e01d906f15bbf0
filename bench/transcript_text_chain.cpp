// The local text chain of one dictation on a long transcript: corrections, vocabulary spelling,
// snippet matching, spoken line breaks, quantities, full stop, headings, the cleanup result check
// and heading spacing. Prints the time per run; never fails on a figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "records/records.h"
#include "support/library_shape.h"
#include "transcript_text/cleanup_check.h"
#include "transcript_text/corrections.h"
#include "transcript_text/heading_spacing.h"
#include "transcript_text/headings.h"
#include "transcript_text/line_breaks.h"
#include "transcript_text/quantities.h"
#include "transcript_text/snippet_match.h"

using namespace brindlex;
using namespace brindlex::transcript_text;

namespace {

// kWords is a floor for the generated transcript, which stops at the first piece that reaches it.
// The other three are exact list sizes.
constexpr std::size_t kWords = 10000, kVocabulary = 500, kCorrections = 200, kSnippets = 100;

std::string syllables(std::size_t n) {
  return testing::syllable_word(n, {"ka", "ro", "mi", "tel", "van", "su", "pra", "lo", "den", "quo"});
}

struct Inputs {
  std::string transcript;
  records::Vocabulary vocabulary;
  std::vector<records::Snippet> snippets;
};

Inputs make_inputs() {
  Inputs in;
  // Vocabulary, corrections and snippets draw their syllable numbers from separate ranges: 100 to
  // 599, 5000 to 5199 and 700 to 799.
  for (std::size_t i = 0; i < kVocabulary; ++i) {
    std::string w = syllables(i + 100);
    // The shift works on lower-case ASCII only, which the syllable list guarantees: 'k' becomes
    // 'K'.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    w += (i % 3 == 0) ? "-AI" : "Net";
    in.vocabulary.words.push_back(w);
  }
  for (std::size_t i = 0; i < kCorrections; ++i)
    in.vocabulary.corrections.push_back({"heard " + syllables(i + 5000), "Fixed" + syllables(i + 5000)});
  // No piece generated below contains "insert block". A snippet that fired would end run_chain
  // early and leave the later steps out of the timing.
  for (std::size_t i = 0; i < kSnippets; ++i)
    in.snippets.push_back({"insert block " + syllables(i + 700), "Expansion " + std::to_string(i)});

  static const char* const common[] = {
      "the", "patient",   "was",  "seen", "today",  "and", "reports", "no", "pain",     "since",   "last", "visit",
      "we",  "discussed", "plan", "with", "family", "who", "agree",   "to", "continue", "current", "dose"};
  // The fixed seed repeats the same draws on each start, so timings of two builds with the same
  // standard library compare like with like.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, 99);
  std::size_t words = 0;
  while (words < kWords) {
    // One draw from 0 to 99 works as a percentage: 6 % split vocabulary words, 3 % misheard
    // phrases, 1 % for each of the four spoken forms, 87 % common words.
    const std::size_t r = pick(rng);
    std::string piece;
    if (r < 6) {  // a vocabulary word heard split and lower-cased
      // The index runs from 0 to 495 in steps of five, so at most 100 of the 500 words are ever
      // spoken.
      std::string w = in.vocabulary.words[pick(rng) * 5 % kVocabulary];
      std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // The cut falls after two characters: "KaroNet" would be heard as "ka ronet".
      piece = w.substr(0, 2) + " " + w.substr(2);
    } else if (r < 9) {
      // Even numbers from 5000 to 5198, each the "heard" side of a correction above. With fewer
      // than 199 corrections some phrases would match none.
      piece = "heard " + syllables(pick(rng) * 2 + 5000);
    } else if (r < 10) {
      piece = "five hundred milligrams";
    } else if (r < 11) {
      piece = "new line";
    } else if (r < 12) {
      piece = "full stop";
    } else if (r < 13) {
      // 23 is the length of the table above and must change with it.
      piece = "new paragraph heading " + std::string(common[pick(rng) % 23]) + " colon";
    } else {
      piece = common[pick(rng) % 23];
      if (r > 95) piece += ",";
    }
    in.transcript += (in.transcript.empty() ? "" : " ") + piece;
    // Counts spaces plus one: "new paragraph heading plan colon" adds five.
    words += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), ' ')) + 1;
  }
  return in;
}

// Works on a copy of the transcript, so each run starts from the same input. The returned length
// gives the caller a result to use.
std::size_t run_chain(const Inputs& in) {
  std::string text = in.transcript;
  std::vector<CorrectionView> corrections;
  for (const records::Correction& c : in.vocabulary.corrections) corrections.push_back({c.from, c.to});
  text = apply_corrections(text, corrections);
  text = apply_vocabulary_spelling(text, in.vocabulary.words);
  const SnippetMatch match = match_snippet(in.snippets, text);
  if (match.fires()) return 0;
  // Trailing breaks are set aside here and rejoin as the suffix after the last step.
  const LineBreakSplit split = split_trailing_line_breaks(text, "professional");
  std::string processed = apply_spoken_line_breaks(split.body, "professional");
  processed = convert_spoken_quantities(processed);
  processed = apply_spoken_full_stop(processed);
  processed = format_spoken_headings(processed);
  // No model is called: the processed text also stands in as its own cleanup result, and is kept
  // if the check rejects it.
  const Result<std::string> checked = check_cleanup_result(processed, processed, false, "exact");
  const std::string cleaned = checked ? *checked : processed;
  const std::string final_text = restore_heading_spacing(processed, collapse_line_end_colons(cleaned)) + split.suffix;
  return final_text.size();
}

}  // namespace

int main() {
  const Inputs in = make_inputs();
  std::printf("transcript: %zu bytes, %zu vocabulary words, %zu corrections, %zu snippets\n", in.transcript.size(),
              in.vocabulary.words.size(), in.vocabulary.corrections.size(), in.snippets.size());
  // The first run is left out of the times, but its length counts in sink, so the printed output
  // is the sum of eight runs.
  std::size_t sink = run_chain(in);  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sink += run_chain(in);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With seven sorted times, index 3 is the true median.
  std::printf("local text chain on a %zu-word transcript: median %.1f ms, best %.1f ms, worst %.1f ms (output %zu)\n",
              kWords, ms[ms.size() / 2], ms.front(), ms.back(), sink);
  return 0;
}
