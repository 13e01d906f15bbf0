// The personal library at large sizes: 10,000 vocabulary words, 10,000 corrections and 10,000
// snippets on disk, then what the main thread does with them: load, add one word, save one
// snippet, import a settings bundle of the same size (half new, half updates), and a bundle of
// about 9 MB. Each figure is the median of a few runs; the ratio between a size and half of it
// shows the growth (about 2 when linear, about 4 when quadratic). Never fails on a figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app_core/library_files.h"
#include "personal_library/settings_import.h"
#include "personal_library/snippet_template_commands.h"
#include "personal_library/vocabulary_commands.h"
#include "records/records.h"
#include "support/library_shape.h"
#include "support/test_app.h"

using namespace brindlex;

namespace {

constexpr int kRuns = 5;

records::SettingsBundle library(std::size_t size, std::size_t offset, std::size_t expansion_bytes) {
  records::SettingsBundle bundle;
  bundle.brindlex_settings_version = records::SETTINGS_BUNDLE_VERSION;
  for (std::size_t i = offset; i < offset + size; ++i) {
    bundle.vocabulary.words.push_back(testing::library_word(i) + "Net");
    bundle.vocabulary.corrections.push_back({"heard " + testing::library_word(i), "Fixed " + testing::library_word(i)});
    bundle.snippets.push_back(
        {"insert " + testing::library_word(i), std::string(expansion_bytes, 'x') + std::to_string(i)});
  }
  for (std::size_t i = offset; i < offset + size / 10; ++i)
    bundle.templates.push_back({"Template " + testing::library_word(i), "Body"});
  return bundle;
}

double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Figures {
  double load_vocabulary, add_word, load_snippets, save_snippet, import;
  std::size_t bundle_bytes;
};

Figures measure(std::size_t size) {
  testing::TestApp t;
  const records::SettingsBundle stored = library(size, 0, 40);
  (void)save_vocabulary(t.app(), stored.vocabulary);
  (void)save_snippets(t.app(), stored.snippets);
  (void)save_templates(t.app(), stored.templates);
  // Half of the bundle updates stored entries, half is new.
  const std::string bundle = records::settings_bundle_to_json(library(size, size / 2, 40)).value();

  Figures f{};
  f.bundle_bytes = bundle.size();
  f.load_vocabulary = median_ms([&] { (void)get_vocabulary(t.app()); });
  int added = 0;
  f.add_word =
      median_ms([&] { (void)personal_library::add_vocab_word(t.app(), "Brand New Word " + std::to_string(added++)); });
  f.load_snippets = median_ms([&] { (void)get_snippets(t.app()); });
  int saved = 0;
  f.save_snippet = median_ms(
      [&] { (void)personal_library::save_snippet(t.app(), "fresh trigger " + std::to_string(saved++), "text"); });
  f.import = median_ms([&] {
    auto reply = personal_library::import_settings(t.app(), bundle);
    if (!reply) std::printf("import failed: %s\n", reply.error().c_str());
  });
  return f;
}

void print(const char* what, double half, double full) {
  std::printf("  %-34s %9.1f ms   (x%.2f from half the size)\n", what, full, half > 0 ? full / half : 0.0);
}

}  // namespace

int main() {
  constexpr std::size_t kSize = 10000;
  const Figures half = measure(kSize / 2);
  const Figures full = measure(kSize);
  std::printf("personal library with %zu words, %zu corrections, %zu snippets, %zu templates\n", kSize, kSize, kSize,
              kSize / 10);
  print("load vocabulary", half.load_vocabulary, full.load_vocabulary);
  print("add_vocab_word (load, add, save)", half.add_word, full.add_word);
  print("load snippets", half.load_snippets, full.load_snippets);
  print("save_snippet (load, add, save)", half.save_snippet, full.save_snippet);
  std::printf("  bundle of %.1f MB:\n", static_cast<double>(full.bundle_bytes) / 1e6);
  print("import_settings", half.import, full.import);

  // A bundle of about 9 MB (long snippet expansions) into the same library.
  testing::TestApp t;
  const records::SettingsBundle stored = library(kSize, 0, 40);
  (void)save_vocabulary(t.app(), stored.vocabulary);
  (void)save_snippets(t.app(), stored.snippets);
  const std::string big = records::settings_bundle_to_json(library(3 * kSize, kSize / 2, 200)).value();
  const auto start = std::chrono::steady_clock::now();
  auto reply = personal_library::import_settings(t.app(), big);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("  import_settings of a %.1f MB bundle: %.1f ms (%s)\n", static_cast<double>(big.size()) / 1e6, ms,
              reply ? reply->c_str() : reply.error().c_str());
  return 0;
}
