// Edits of one library file from several threads at once: each holds the file's lock across its
// load, change and save, so no edit is lost to another's older load.
#include <gtest/gtest.h>

#include <thread>

#include "app_core/library_files.h"
#include "personal_library/library_address.h"
#include "personal_library/settings_import.h"
#include "personal_library/snippet_template_commands.h"
#include "personal_library/template_library.h"
#include "personal_library/vocabulary_commands.h"
#include "support/test_app.h"
#include "unit/personal_library/library_test_doubles.h"

namespace brindlex::personal_library {
namespace {

TEST(LibraryFileLocks, ConcurrentImportInstallAndPageEditsLoseNothing) {
  testing::TestApp t;
  testing::ScriptedHttpClient http;
  t.app().services.http = &http;
  t.environment.set(std::string(kLibraryBaseVariable), "https://library.test/templates/");
  std::string catalog = R"({"packs": [{"title": "P", "blurb": "", "templates": [)";
  constexpr int kInstalled = 10;
  for (int i = 0; i < kInstalled; ++i) {
    catalog += std::string(i ? "," : "") + R"({"name": "lib)" + std::to_string(i) + R"(", "file": "f)" +
               std::to_string(i) + R"(.txt"})";
    http.answer("https://library.test/templates/files/f" + std::to_string(i) + ".txt", 200, "body");
  }
  http.answer("https://library.test/templates/catalog.json", 200, catalog + "]}]}");

  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(save_template(t.app(), "page" + std::to_string(i), "x"));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto reply = import_settings(t.app(), R"({"brindlex_settings_version": 1, "templates": [{"name": "imp)" +
                                                std::to_string(i) + R"(", "body": "y"}], "vocabulary": {"words": ["w)" +
                                                std::to_string(i) + R"("], "corrections": []}})");
      EXPECT_TRUE(reply) << reply.error();
    }
  });
  threads.emplace_back([&] { EXPECT_TRUE(install_library_pack(t.app(), "P")); });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(add_vocab_word(t.app(), "v" + std::to_string(i)));
  });
  for (auto& thread : threads) thread.join();

  auto templates = load_templates(t.app());
  ASSERT_TRUE(templates) << templates.error();
  EXPECT_EQ(templates->size(), static_cast<std::size_t>(2 * kRounds + kInstalled));
  auto vocabulary = get_vocabulary(t.app());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(vocabulary->words.size(), static_cast<std::size_t>(2 * kRounds));
}

}  // namespace
}  // namespace brindlex::personal_library
