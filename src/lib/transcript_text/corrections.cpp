#include "transcript_text/corrections.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

using detail::is_alnum;

// A character's full lowercase mapping (one to three characters).
struct Lowered {
  std::array<char32_t, 3> c{};
  std::uint8_t n = 0;
  bool operator==(const Lowered&) const = default;
};

Lowered lowered(char32_t ch) {
  Lowered out;
  if (ch < 0x80) {
    out.c[0] = detail::ascii_lower(ch);
    out.n = 1;
    return out;
  }
  std::u32string m = text::char_to_lower(ch);
  out.n = static_cast<std::uint8_t>(std::min<std::size_t>(m.size(), out.c.size()));
  for (std::size_t k = 0; k < out.n; ++k) out.c[k] = m[k];
  return out;
}

std::vector<Lowered> lowered_all(std::u32string_view s) {
  std::vector<Lowered> out;
  out.reserve(s.size());
  for (char32_t ch : s) out.push_back(lowered(ch));
  return out;
}

void append_normalized(std::string& out, std::u32string_view s) {
  for (char32_t ch : s) {
    if (!is_alnum(ch)) continue;
    if (ch < 0x80) {
      out.push_back(static_cast<char>(detail::ascii_lower(ch)));
    } else {
      for (char32_t m : text::char_to_lower(ch)) text::append(out, m);
    }
  }
}

std::u32string_view leading_signs(std::u32string_view piece) {
  std::size_t k = 0;
  while (k < piece.size() && !is_alnum(piece[k])) ++k;
  return piece.substr(0, k);
}

std::u32string_view trailing_signs(std::u32string_view piece) {
  std::size_t k = piece.size();
  while (k > 0 && !is_alnum(piece[k - 1])) --k;
  return piece.substr(k);
}

// Prefix table of a pattern for left-to-right matching without backtracking in the text.
template <class T>
std::vector<std::size_t> prefix_table(const std::vector<T>& pattern) {
  std::vector<std::size_t> fail(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && !(pattern[i] == pattern[k])) k = fail[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fail[i] = k;
  }
  return fail;
}

// A character's lowercase mapping packed into one number, for hashing (collisions are harmless:
// every candidate is compared in full).
std::uint64_t packed(const Lowered& l) {
  return static_cast<std::uint64_t>(l.c[0]) ^ (static_cast<std::uint64_t>(l.c[1]) << 21) ^
         (static_cast<std::uint64_t>(l.c[2]) << 42) ^ (static_cast<std::uint64_t>(l.n) << 62);
}

std::uint64_t mixed(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t unigram(const Lowered& a) { return mixed(packed(a)); }
std::uint64_t bigram(const Lowered& a, const Lowered& b) {
  return mixed(packed(a) * 0x9E3779B97F4A7C15ULL ^ packed(b));
}

// The text while a list of corrections is applied to it, decoded once. Most corrections do not
// occur in a dictation: an index of where each character and each pair of characters stands
// answers that without a scan of the whole text; only a correction that occurs rewrites the text
// (and the index is built again when next needed).
class CorrectedText {
 public:
  explicit CorrectedText(std::string_view text) : chars_(text::decode(text)), hay_(lowered_all(chars_)) {}

  void apply(std::string_view from, std::string_view to) {
    if (from.empty()) return;
    const std::vector<Lowered> pattern = lowered_all(text::decode(from));
    if (!occurs(pattern)) return;
    replace(pattern, text::decode(to));
  }

  std::string text() const { return text::encode(chars_); }

 private:
  // Leftmost, non-overlapping matches, left to right; the inserted text is not scanned again.
  void replace(const std::vector<Lowered>& pattern, const std::u32string& replacement) {
    const std::vector<Lowered> replacement_hay = lowered_all(replacement);
    const std::vector<std::size_t> fail = prefix_table(pattern);
    const std::size_t n = pattern.size();
    std::u32string chars;
    std::vector<Lowered> hay;
    chars.reserve(chars_.size());
    hay.reserve(hay_.size());
    std::size_t copied = 0;  // characters before this index are already copied
    std::size_t k = 0;       // length of the pattern prefix matched so far
    for (std::size_t i = 0; i < hay_.size(); ++i) {
      while (k > 0 && !(hay_[i] == pattern[k])) k = fail[k - 1];
      if (hay_[i] == pattern[k]) ++k;
      if (k == n) {
        const std::size_t start = i + 1 - n;
        chars.append(chars_, copied, start - copied);
        hay.insert(hay.end(), hay_.begin() + static_cast<std::ptrdiff_t>(copied),
                   hay_.begin() + static_cast<std::ptrdiff_t>(start));
        chars += replacement;
        hay.insert(hay.end(), replacement_hay.begin(), replacement_hay.end());
        copied = i + 1;
        k = 0;
      }
    }
    chars.append(chars_, copied, std::u32string::npos);
    hay.insert(hay.end(), hay_.begin() + static_cast<std::ptrdiff_t>(copied), hay_.end());
    chars_ = std::move(chars);
    hay_ = std::move(hay);
    indexed_ = false;
  }

  bool occurs(const std::vector<Lowered>& pattern) {
    const std::size_t n = pattern.size();
    if (n > hay_.size()) return false;
    if (!indexed_) build_index();
    // The rarest single character (for a one-character pattern) or pair of the pattern, and
    // where in the pattern it stands.
    std::size_t offset = 0;
    std::size_t bucket = bucket_of(unigram(pattern[0]));
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const std::size_t b = bucket_of(bigram(pattern[j], pattern[j + 1]));
      if (j == 0 || size_of(b) < size_of(bucket)) {
        bucket = b;
        offset = j;
      }
    }
    for (std::uint32_t e = starts_[bucket]; e < starts_[bucket + 1]; ++e) {
      const std::size_t at = positions_[e];
      if (at < offset || at - offset + n > hay_.size()) continue;
      if (std::equal(pattern.begin(), pattern.end(), hay_.begin() + static_cast<std::ptrdiff_t>(at - offset)))
        return true;
    }
    return false;
  }

  std::size_t bucket_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask_; }
  std::size_t size_of(std::size_t bucket) const { return starts_[bucket + 1] - starts_[bucket]; }

  // Positions of every character and every pair, grouped by hash bucket (a counting sort).
  void build_index() {
    const std::size_t n = hay_.size();
    std::size_t buckets = 16;
    while (buckets < 2 * n) buckets *= 2;
    mask_ = buckets - 1;
    std::vector<std::uint32_t> unigram_bucket(n), bigram_bucket(n);
    starts_.assign(buckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      unigram_bucket[i] = static_cast<std::uint32_t>(bucket_of(unigram(hay_[i])));
      ++starts_[unigram_bucket[i] + 1];
      if (i + 1 < n) {
        bigram_bucket[i] = static_cast<std::uint32_t>(bucket_of(bigram(hay_[i], hay_[i + 1])));
        ++starts_[bigram_bucket[i] + 1];
      }
    }
    for (std::size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
    positions_.resize(starts_[buckets]);
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      positions_[next[unigram_bucket[i]]++] = static_cast<std::uint32_t>(i);
      if (i + 1 < n) positions_[next[bigram_bucket[i]]++] = static_cast<std::uint32_t>(i);
    }
    indexed_ = true;
  }

  std::u32string chars_;
  std::vector<Lowered> hay_;  // each character's lowercase mapping
  bool indexed_ = false;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t> starts_;     // bucket b holds positions_[starts_[b], starts_[b + 1])
  std::vector<std::uint32_t> positions_;  // starts of characters and pairs
};

}  // namespace

std::string apply_correction(std::string_view text, std::string_view from, std::string_view to) {
  const CorrectionView correction{from, to};
  return apply_corrections(text, std::span(&correction, 1));
}

std::string apply_corrections(std::string_view text, std::span<const CorrectionView> corrections) {
  if (corrections.empty()) return std::string(text);
  CorrectedText corrected(text);
  for (const CorrectionView& correction : corrections) corrected.apply(correction.from, correction.to);
  return corrected.text();
}

std::string normalize_word(std::string_view text) {
  std::string out;
  append_normalized(out, text::decode(text));
  return out;
}

std::string leading_non_alphanumerics(std::string_view piece) {
  return text::encode(leading_signs(text::decode(piece)));
}

std::string trailing_non_alphanumerics(std::string_view piece) {
  return text::encode(trailing_signs(text::decode(piece)));
}

std::vector<VocabularyKey> build_vocabulary_keys(const std::vector<std::string>& words) {
  std::vector<VocabularyKey> keys;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    const std::u32string chars = text::decode(word);
    const bool plain =
        std::all_of(chars.begin(), chars.end(), [](char32_t c) { return is_alnum(c) && !text::is_uppercase(c); });
    if (plain) continue;
    std::string key;
    append_normalized(key, chars);
    if (key.empty()) continue;
    keys.push_back({std::move(key), word});
  }
  return keys;
}

std::string apply_vocabulary_spelling(std::string_view text, const std::vector<std::string>& words) {
  const std::vector<VocabularyKey> keys = build_vocabulary_keys(words);
  if (keys.empty()) return text::make_valid_utf8(text);

  const std::u32string chars = text::decode(text);
  std::vector<std::u32string_view> pieces;
  {
    std::u32string_view rest(chars);
    for (;;) {
      const std::size_t space = rest.find(U' ');
      pieces.push_back(rest.substr(0, space));
      if (space == std::u32string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  // normalize_word works character by character, so a window's form is the concatenation of its
  // pieces' forms.
  std::vector<std::string> forms(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) append_normalized(forms[i], pieces[i]);

  // The first key of each form, in list order.
  std::unordered_map<std::string_view, const VocabularyKey*> by_form;
  by_form.reserve(keys.size());
  for (const VocabularyKey& k : keys) by_form.emplace(k.key, &k);
  auto find_key = [&](const std::string& form) -> const VocabularyKey* {
    const auto found = by_form.find(form);
    return found == by_form.end() ? nullptr : found->second;
  };

  std::string out;
  out.reserve(text.size() + 16);
  bool first = true;
  auto start_piece = [&] {
    if (!first) out.push_back(' ');
    first = false;
  };
  std::string window;
  for (std::size_t o = 0; o < pieces.size();) {
    bool hit = false;
    for (std::size_t m = std::min<std::size_t>(3, pieces.size() - o); m >= 1; --m) {
      window.clear();
      for (std::size_t j = o; j < o + m; ++j) window += forms[j];
      if (window.empty()) continue;
      const VocabularyKey* key = find_key(window);
      if (key == nullptr) continue;
      start_piece();
      out += text::encode(leading_signs(pieces[o]));
      out += text::make_valid_utf8(key->word);
      out += text::encode(trailing_signs(pieces[o + m - 1]));
      o += m;
      hit = true;
      break;
    }
    if (!hit) {
      start_piece();
      out += text::encode(pieces[o]);
      ++o;
    }
  }
  return out;
}

}  // namespace brindlex::transcript_text
