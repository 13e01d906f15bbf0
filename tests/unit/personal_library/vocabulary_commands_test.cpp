/*
 * Exercises the user's word list and auto-corrections, from splitting pasted text to saving and to
 * counting how many words reach the speech provider. Bulk input is cut into pieces, each piece is
 * added, found to be a duplicate or skipped, and the result is saved before the reach is counted.
 * The first tests work on plain vectors; the fixture tests go through a test app and its JSON
 * files. The reach tests fix how many saved words each provider gets, since its limits can leave
 * some unheard.
 */
#include <gtest/gtest.h>

#include "app_core/library_files.h"
#include "app_core/settings_store.h"
#include "personal_library/vocabulary_commands.h"
#include "support/test_app.h"

namespace brindlex::personal_library {
namespace {

using records::Correction;
using records::Snippet;
using records::Vocabulary;

struct SplitCase {
  std::string text;
  std::vector<std::string> pieces;
};

// Commas, semicolons, tabs and line breaks cut; a plain space does not, so "New York" stays whole.
// Quotes do not protect a comma: they are stripped from each piece after the cut. Whitespace is
// trimmed inside the quotes as well, curly quotes stay, and empty pieces vanish. Repeats such as
// ALPHA are kept for the next stage to count.
TEST(SplitVocabWords, CutsTrimsAndStripsQuotes) {
  const std::vector<SplitCase> cases = {
      {"alpha, Beta;\r\n\"gamma\"\tALPHA", {"alpha", "Beta", "gamma", "ALPHA"}},
      {"", {}},
      {" , ;\t\n", {}},
      {"\"\"doubled\"\"", {"doubled"}},
      {"\"New York, NY\"", {"New York", "NY"}},
      {"\u201Ccurly\u201D", {"\u201Ccurly\u201D"}},
      {"  \" spaced \"  ", {"spaced"}},
      {"\"\"\"", {}},
      {"one\u00A0", {"one"}},  // no-break space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(split_vocab_words(c.text), c.pieces) << c.text;
}

// One piece and the counter it should raise; in each row the three numbers add up to 1.
struct PieceCase {
  std::string piece;
  std::uint64_t added, duplicates, skipped;
};

// A piece needs at least one letter or digit and may have up to 60 characters: "42" passes, while
// "---" and a pair of emoji are skipped. Duplicates are matched without regard to case and are
// counted apart from skipped pieces.
TEST(AddVocabPieces, CountsEachRule) {
  const std::string sixty(60, 'a');
  const std::string sixty_one(61, 'b');
  const std::vector<PieceCase> cases = {
      {sixty, 1, 0, 0},      {sixty_one, 0, 0, 1},  {"---", 0, 0, 1},           {"\U0001F600\U0001F601", 0, 0, 1},
      {"existing", 0, 1, 0}, {"EXISTING", 0, 1, 0}, {"\u00E9t\u00E9", 1, 0, 0}, {"42", 1, 0, 0},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case because the call appends accepted pieces to the list it is given.
    std::vector<std::string> words = {"existing"};
    const auto count = add_vocab_pieces(words, {c.piece});
    EXPECT_EQ(count.added, c.added) << c.piece;
    EXPECT_EQ(count.duplicates, c.duplicates) << c.piece;
    EXPECT_EQ(count.skipped, c.skipped) << c.piece;
  }
  // Sixty characters counted as characters, not bytes: 60 two-byte letters are accepted.
  std::string accented;
  // This makes 120 bytes but 60 characters. One more é gives 61 characters, which is skipped.
  for (int i = 0; i < 60; ++i) accented += "\u00E9";
  std::vector<std::string> words;
  EXPECT_EQ(add_vocab_pieces(words, {accented}).added, 1u);
  EXPECT_EQ(add_vocab_pieces(words, {accented + "\u00E9"}).skipped, 1u);
}

// Each piece is checked against the list as it grows, so ALPHA meets the alpha added three pieces
// earlier. The first spelling is the one kept.
TEST(AddVocabPieces, WordsAddedEarlierInTheCallCountAsDuplicates) {
  std::vector<std::string> words;
  const auto count = add_vocab_pieces(words, split_vocab_words("alpha, Beta;\r\n\"gamma\"\tALPHA"));
  EXPECT_EQ(count.added, 3u);
  EXPECT_EQ(count.duplicates, 1u);
  EXPECT_EQ(count.skipped, 0u);
  EXPECT_EQ(words, (std::vector<std::string>{"alpha", "Beta", "gamma"}));
}

class VocabularyCommandsTest : public ::testing::Test {
 protected:
  testing::TestApp t;
  App& app() { return t.app(); }
  // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded and
  // an empty vocabulary is returned, which lets the caller's own check run.
  Vocabulary stored() {
    auto v = get_vocabulary(app());
    EXPECT_TRUE(v) << v.error();
    return v ? *v : Vocabulary{};
  }
};

// Adding a word that is already there succeeds and leaves the stored spelling alone.
TEST_F(VocabularyCommandsTest, AddWordTrimsAndIgnoresCaseDuplicates) {
  ASSERT_TRUE(add_vocab_word(app(), "  Kubernetes  "));
  ASSERT_TRUE(add_vocab_word(app(), "KUBERNETES"));
  EXPECT_EQ(stored().words, std::vector<std::string>{"Kubernetes"});
  const std::string phrase(70, 'x');
  ASSERT_TRUE(add_vocab_word(app(), phrase));  // no length rule for the single-word command
  EXPECT_EQ(stored().words.back(), phrase);
}

TEST_F(VocabularyCommandsTest, BlankWordsAreRefusedBeforeAnyFileIsTouched) {
  for (const std::string word : {"", "   ", "\t\n"}) {
    EXPECT_EQ(add_vocab_word(app(), word).error(), "Vocabulary word is empty.");
    EXPECT_EQ(remove_vocab_word(app(), word).error(), "Vocabulary word is empty.");
  }
  EXPECT_FALSE(std::filesystem::exists(t.file("vocabulary.json")));
}

// Six pieces go in: alpha, Beta and gamma are added, ALPHA is a duplicate, and "----" and the 61
// letters are skipped. The totals describe the saved list after the call, not the input.
TEST_F(VocabularyCommandsTest, BulkAddReportsCountsAndTotals) {
  auto result = add_vocab_words(app(), "alpha, Beta;\r\n\"gamma\"\tALPHA, ----, " + std::string(61, 'z'));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->added, 3u);
  EXPECT_EQ(result->duplicates, 1u);
  EXPECT_EQ(result->skipped, 2u);
  EXPECT_EQ(result->saved_total, 3u);
  EXPECT_EQ(result->heard_total, 3u);
}

// With no pieces at all the command still succeeds and writes the file, unlike the single-word
// command, which refuses blank text.
TEST_F(VocabularyCommandsTest, BulkAddOfEmptyTextStillSaves) {
  auto result = add_vocab_words(app(), "");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (records::AddVocabWordsResult{0, 0, 0, 0, 0}));
  EXPECT_TRUE(std::filesystem::exists(t.file("vocabulary.json")));
}

// The broken snippets file makes the reach count fail after the words are on disk. An error from
// this command therefore does not mean that nothing was saved.
TEST_F(VocabularyCommandsTest, BulkAddSavesBeforeAFailingReachCount) {
  testing::write_file(t.file("snippets.json"), "not json");
  auto result = add_vocab_words(app(), "one, two");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not read snippets: ")) << result.error();
  EXPECT_EQ(stored().words, (std::vector<std::string>{"one", "two"}));
}

// The word is trimmed and compared without case, so " ALPHA " removes "Alpha".
TEST_F(VocabularyCommandsTest, RemoveWordRemovesEveryCaseVariant) {
  ASSERT_TRUE(add_vocab_words(app(), "Alpha, beta"));
  ASSERT_TRUE(remove_vocab_word(app(), " ALPHA "));
  EXPECT_EQ(stored().words, std::vector<std::string>{"beta"});
  ASSERT_TRUE(remove_vocab_word(app(), "missing"));  // still rewrites, no failure
}

// Both sides are trimmed and the heard text is matched without case. " TEH " finds "teh" in first
// place and overwrites both halves there, so the order of the list does not change and no second
// entry appears.
TEST_F(VocabularyCommandsTest, CorrectionUpdatesTheFirstMatchAndTakesTheNewSpelling) {
  ASSERT_TRUE(add_correction(app(), "teh", "the"));
  ASSERT_TRUE(add_correction(app(), "recieve", "receive"));
  ASSERT_TRUE(add_correction(app(), " TEH ", " The "));
  EXPECT_EQ(stored().corrections, (std::vector<Correction>{{"TEH", "The"}, {"recieve", "receive"}}));
  ASSERT_TRUE(remove_correction(app(), "Teh"));
  EXPECT_EQ(stored().corrections, (std::vector<Correction>{{"recieve", "receive"}}));
}

// The heard text is checked first, so its message wins when both sides are empty. Nothing is
// loaded or saved for a refused pair.
TEST_F(VocabularyCommandsTest, CorrectionWithAnEmptySideIsRefused) {
  struct Case {
    std::string from, to, message;
  };
  const std::vector<Case> cases = {
      {"", "", "Auto-correction 'heard' text is empty."},
      {"  ", "x", "Auto-correction 'heard' text is empty."},
      {"teh", " ", "Auto-correction replacement is empty."},
  };
  for (const auto& c : cases) EXPECT_EQ(add_correction(app(), c.from, c.to).error(), c.message) << c.from;
  EXPECT_EQ(remove_correction(app(), "\t").error(), "Auto-correction 'heard' text is empty.");
  EXPECT_FALSE(std::filesystem::exists(t.file("vocabulary.json")));
}

// The stored list lacks a required field. The command must stop at the load, because saving over a
// file it could not read would destroy what the user has in it.
TEST_F(VocabularyCommandsTest, LoadFailureChangesNothing) {
  testing::write_file(t.file("vocabulary.json"), "{\"words\": []}");
  auto added = add_vocab_word(app(), "x");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("Could not read vocabulary: missing field `corrections`")) << added.error();
  EXPECT_EQ(testing::read_file(t.file("vocabulary.json")), "{\"words\": []}");
}

// ---- vocabulary_reach ----

std::vector<std::string> numbered_words(std::size_t n, std::size_t length = 6) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < n; ++i) {
    std::string w = "w" + std::to_string(i);
    // Pads to a fixed size so that prompt sizes can be worked out: number 7 becomes "w7xxxx" and
    // 150 becomes "w150xx". A word already longer than the length is left as it is.
    if (w.size() < length) w.append(length - w.size(), 'x');
    words.push_back(w);
  }
  return words;
}

// The limit here is on the number of words, not on bytes: 600 are saved and 487 are heard.
TEST(VocabularyReach, OpenAiHearsTheFirst487WordsAfterTheBuiltInTerms) {
  Vocabulary v;
  v.words = numbered_words(600);
  auto reach = count_vocabulary_reach(v, {}, /*groq=*/false);
  EXPECT_EQ(reach.saved, 600u);
  EXPECT_EQ(reach.heard, 487u);
  EXPECT_EQ(reach.provider, "openai");
}

// After 150 bytes are taken, 710 remain, and 710 / 8 rounds down to 88 words. They end at byte
// 854, and one more would reach 862, past the limit of 860. Snippets must not change the result.
TEST(VocabularyReach, GroqCountsWhatFitsThePromptWhateverTheSnippetsHold) {
  Vocabulary v;
  v.words = numbered_words(200);  // 6 bytes + ", " each: the 860-byte prompt holds fewer
  auto without = count_vocabulary_reach(v, {}, true);
  auto with = count_vocabulary_reach(v, {{"my trigger", "x"}, {"another", "y"}}, true);
  EXPECT_EQ(without.heard, with.heard);
  EXPECT_LT(without.heard, 200u);
  // The lead and the built-in terms take 150 bytes; each further term ", wNxxxx" takes 8.
  EXPECT_EQ(without.heard, (860u - 150u) / 8u);
  EXPECT_EQ(without.provider, "groq");
}

// Filling stops at the first word that does not fit. The short words after it would have had room,
// yet they are not heard either.
TEST(VocabularyReach, AWordTooLongForTheRoomLeftEndsTheGroqPrompt) {
  Vocabulary v;
  v.words = {std::string(709, 'a'), "b1", "c2"};  // 150 + 2 + 709 = 861 bytes
  auto reach = count_vocabulary_reach(v, {}, true);
  EXPECT_EQ(reach.saved, 3u);
  EXPECT_EQ(reach.heard, 0u);
}

// Words already among the built-in terms are in the prompt anyway, so they count as heard without
// being added again. The comparison ignores case.
TEST(VocabularyReach, AWordEqualToABuiltInTermCountsAsHeard) {
  Vocabulary v;
  v.words = {"groq", "github", "Kubernetes"};
  EXPECT_EQ(count_vocabulary_reach(v, {}, true).heard, 3u);
  EXPECT_EQ(count_vocabulary_reach(v, {}, false).heard, 3u);
}

// Without a stored choice the count is made for groq; the setting is read on each call, so the
// change shows at once.
TEST_F(VocabularyCommandsTest, ReachFollowsTheStoredProvider) {
  ASSERT_TRUE(add_vocab_words(app(), "alpha, beta"));
  auto groq = vocabulary_reach(app());
  ASSERT_TRUE(groq) << groq.error();
  EXPECT_EQ(*groq, (records::VocabularyReach{2, 2, "groq"}));
  ASSERT_TRUE(set_setting(app(), "active_provider", "openai"));
  EXPECT_EQ(vocabulary_reach(app())->provider, "openai");
}

}  // namespace
}  // namespace brindlex::personal_library
