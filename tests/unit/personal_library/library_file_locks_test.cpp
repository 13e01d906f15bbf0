// Edits of one library file from several threads at once: each holds the file's lock across its
// load, change and save, so no edit is lost to another's older load.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include "app_core/atomic_file.h"
#include "app_core/library_files.h"
#include "personal_library/library_address.h"
#include "personal_library/settings_import.h"
#include "personal_library/snippet_template_commands.h"
#include "personal_library/template_library.h"
#include "personal_library/vocabulary_commands.h"
#include "support/child_process.h"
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
  // A reader that takes no lock (as another process would) meets whole files only: a save
  // replaces the file in one rename, never rewrites it in place.
  std::atomic<bool> edits_done{false};
  std::thread reader([&] {
    std::size_t last_words = 0;
    while (!edits_done.load()) {
      for (const char* name : {"templates.json", "vocabulary.json"}) {
        auto text = read_whole_file(t.file(name));
        ASSERT_TRUE(text) << text.error();
        if (!*text) continue;
        if (std::string_view(name) == "templates.json") {
          auto templates = records::templates_from_json(**text);
          EXPECT_TRUE(templates) << templates.error();
        } else {
          auto vocabulary = records::vocabulary_from_json(**text);
          ASSERT_TRUE(vocabulary) << vocabulary.error();
          EXPECT_GE(vocabulary->words.size(), last_words) << "a read went back to an older file";
          last_words = vocabulary->words.size();
        }
      }
    }
  });
  for (auto& thread : threads) thread.join();
  edits_done.store(true);
  reader.join();

  auto templates = load_templates(t.app());
  ASSERT_TRUE(templates) << templates.error();
  EXPECT_EQ(templates->size(), static_cast<std::size_t>(2 * kRounds + kInstalled));
  auto vocabulary = get_vocabulary(t.app());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(vocabulary->words.size(), static_cast<std::size_t>(2 * kRounds));
}

// Two instances of the program on one data folder (two logins of one user): each edit holds the
// file's lock across processes too, so neither loses the other's edits.
TEST(LibraryFileLocks, EditsFromTwoProcessesOnOneFolderLoseNothing) {
  testing::TestApp t;
  constexpr int kEach = 40;
  struct Edit {
    std::string name;
    std::function<Status(App&, const std::string&)> add;
    std::function<std::size_t(App&)> count;
  };
  const std::vector<Edit> edits = {
      {"vocabulary words", [](App& app, const std::string& v) { return add_vocab_word(app, v); },
       [](App& app) { return get_vocabulary(app).value().words.size(); }},
      {"snippets", [](App& app, const std::string& v) { return save_snippet(app, v, "x"); },
       [](App& app) { return get_snippets(app).value().size(); }},
      {"templates", [](App& app, const std::string& v) { return save_template(app, v, "x"); },
       [](App& app) { return load_templates(app).value().size(); }},
  };
  for (const auto& edit : edits) {
    // Both processes start their edits together, once the child is ready.
    testing::ChildProcess child([&](testing::ChildProcess& parent) {
      parent.send('r');
      (void)parent.receive();
      int failures = 0;
      for (int i = 0; i < kEach; ++i) failures += edit.add(t.app(), "child" + std::to_string(i)) ? 0 : 1;
      return failures == 0 ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive(), 'r');
    ASSERT_TRUE(child.send('g'));
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(edit.add(t.app(), "parent" + std::to_string(i))) << edit.name;
    EXPECT_EQ(child.wait(), 0) << edit.name << ": an edit failed in the other process";
    EXPECT_EQ(edit.count(t.app()), static_cast<std::size_t>(2 * kEach)) << edit.name;
  }
}

}  // namespace
}  // namespace brindlex::personal_library
