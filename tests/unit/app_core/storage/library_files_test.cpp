/*
 * Checks that the snippets, templates and vocabulary files survive failed, interrupted and
 * concurrent saves, and that load and save report failures as text. The tests call the load and
 * save functions on a fresh application with a temporary data folder, then compare the bytes on
 * disk. A save has to replace the file in one step and leave no temporary file, so a reader finds
 * either the old content or the new. A load followed by a change and a save needs the file's lock
 * around all three.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "app_core/atomic_file.h"
#include "app_core/library_files.h"
#include "platform/linux/xdg_paths.h"
#include "support/fake_environment.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using records::Correction;
using records::Snippet;
using records::Vocabulary;
using testing::read_file;
using testing::write_file;

TEST(LibraryFiles, MissingFilesAreEmptyAndNotCreated) {
  testing::TestApp t;
  EXPECT_TRUE(get_snippets(t.app()).value().empty());
  EXPECT_TRUE(load_templates(t.app()).value().empty());
  EXPECT_EQ(get_vocabulary(t.app()).value(), Vocabulary{});
  // Even a read creates the data folder, but it does not write a file into it.
  EXPECT_TRUE(std::filesystem::is_directory(t.data_folder()));
  EXPECT_FALSE(std::filesystem::exists(t.file("vocabulary.json")));
}

TEST(LibraryFiles, ReadFailuresCarryTheFileMessage) {
  testing::TestApp t;
  write_file(t.file("snippets.json"), "null");
  // Column 4 is the end of the four characters of null.
  EXPECT_EQ(get_snippets(t.app()).error(),
            "Could not read snippets: invalid type: null, expected a sequence at line 1 column 4");
  write_file(t.file("templates.json"), "{}");
  EXPECT_TRUE(
      load_templates(t.app()).error().starts_with("Could not read templates: invalid type: map, expected a sequence"));
  write_file(t.file("vocabulary.json"), "{\"words\":[]}");
  EXPECT_TRUE(get_vocabulary(t.app()).error().starts_with("Could not read vocabulary: missing field `corrections`"));
  // A string holding a byte that is not UTF-8. Only the start of the message is compared, as the
  // rest is the parser's wording.
  write_file(t.file("snippets.json"), "[\"\xff\"]");
  EXPECT_TRUE(get_snippets(t.app()).error().starts_with("Could not read snippets: "));
  // A read never rewrites the file it could not read.
  EXPECT_EQ(read_file(t.file("snippets.json")), "[\"\xff\"]");
  EXPECT_EQ(read_file(t.file("vocabulary.json")), "{\"words\":[]}");
}

TEST(LibraryFiles, PathFailures) {
  testing::TestApp t;
  // Makes the path service itself fail, which gives a "locate" message. The cases below find a
  // path but cannot create it, which gives a "create" message.
  t.paths.failure = "no home";
  EXPECT_EQ(get_snippets(t.app()).error(), "Could not locate the app data directory: no home");
  EXPECT_EQ(save_templates(t.app(), {}).error(), "Could not locate the app data directory: no home");
  t.paths.failure.reset();
  // The data folder is a file: the folder cannot be created.
  testing::TestApp u;
  // A regular file stands where a parent folder is needed, so creating "blocker/data" fails with
  // the system's "Not a directory". Reads and saves both have to report it.
  write_file(u.temp / "blocker", "x");
  testing::FakePaths blocked(u.temp / "blocker" / "data", u.temp.path());
  u.app().services.paths = &blocked;
  EXPECT_EQ(save_snippets(u.app(), {}).error(), "Could not create the app data directory: Not a directory");
  EXPECT_EQ(get_vocabulary(u.app()).error(), "Could not create the app data directory: Not a directory");
  // The same through the real path service: a data folder that cannot be created is located.
  testing::FakeEnvironment environment;
  environment.set("APPDATA", (u.temp / "blocker").string());
  platform::XdgPaths xdg(environment);
  u.app().services.paths = &xdg;
  EXPECT_EQ(load_templates(u.app()).error(), "Could not create the app data directory: Not a directory");
}

// A library file that is a symbolic link (into a synced folder, say) is saved through the link:
// the target gets the new content atomically and the link stays a link.
TEST(LibraryFiles, SavesGoThroughSymbolicLinks) {
  namespace fs = std::filesystem;
  struct Row {
    const char* what;
    std::function<fs::path(testing::TestApp&)> arrange;  // makes snippets.json a link; gives the target
  };
  const Row rows[] = {
      {"relative link",
       [](testing::TestApp& t) {
         write_file(t.temp / "synced/snippets.json", "[]");
         // A relative link is resolved from the folder that holds the link, so the target must not
         // be looked up from the working directory.
         fs::create_symlink("../synced/snippets.json", t.file("snippets.json"));
         return t.temp / "synced/snippets.json";
       }},
      {"chain of absolute links",
       [](testing::TestApp& t) {
         write_file(t.temp / "synced/real.json", "[]");
         fs::create_symlink(t.temp / "synced/real.json", t.temp / "synced/middle.json");
         // Reading goes snippets.json, middle.json, real.json. The save has to follow both steps
         // and write real.json; stopping after one would turn middle.json into a regular file.
         fs::create_symlink(t.temp / "synced/middle.json", t.file("snippets.json"));
         return t.temp / "synced/real.json";
       }},
      {"link to a file not made yet",
       [](testing::TestApp& t) {
         // Only the folder is made, so the link points at nothing and the save has to create its
         // target.
         fs::create_directories(t.temp / "synced");
         fs::create_symlink(t.temp / "synced/snippets.json", t.file("snippets.json"));
         return t.temp / "synced/snippets.json";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::TestApp t;
    // The link is placed in the data folder before any load or save has had a chance to create
    // that folder.
    fs::create_directories(t.data_folder());
    const fs::path target = row.arrange(t);
    ASSERT_TRUE(save_snippets(t.app(), {{"sig", "Best, Ann"}}));
    // Renaming a temporary file onto this path would replace the link itself with a regular file
    // and cut the tie to the target.
    EXPECT_TRUE(fs::is_symlink(t.file("snippets.json")));
    EXPECT_EQ(read_file(target), "[\n  {\n    \"trigger\": \"sig\",\n    \"expansion\": \"Best, Ann\"\n  }\n]");
    EXPECT_EQ(get_snippets(t.app()).value(), (std::vector<Snippet>{{"sig", "Best, Ann"}}));
    // No temporary file is left beside either end.
    for (const fs::path& folder : {t.data_folder(), target.parent_path()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
      }
    }
  }
}

TEST(LibraryFiles, WrittenFormsAndPermissions) {
  testing::TestApp t;
  ASSERT_TRUE(save_snippets(t.app(), {}));
  EXPECT_EQ(read_file(t.file("snippets.json")), "[]");
  ASSERT_TRUE(save_vocabulary(t.app(), {}));
  EXPECT_EQ(read_file(t.file("vocabulary.json")), "{\n  \"words\": [],\n  \"corrections\": []\n}");
  ASSERT_TRUE(save_templates(t.app(), {{"Café", "a\nb"}}));
  EXPECT_EQ(read_file(t.file("templates.json")), "[\n  {\n    \"name\": \"Café\",\n    \"body\": \"a\\nb\"\n  }\n]");
  struct stat info {};
  ASSERT_EQ(::stat(t.file("templates.json").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(t.data_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // No temporary files are left behind: the three files and the lock file each save took.
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(t.data_folder())) entries.insert(e.path().filename());
  // The exact set is compared, so a stray temporary file would fail the test. The lock files stay
  // after their saves.
  EXPECT_EQ(entries, (std::set<std::string>{"snippets.json", "templates.json", "vocabulary.json", ".snippets.json.lock",
                                            ".templates.json.lock", ".vocabulary.json.lock"}));
  ASSERT_EQ(::stat(t.file(".vocabulary.json.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LibraryFiles, UnknownKeysDropOnSave) {
  testing::TestApp t;
  // The extra key is no error when read. A record holds just the known fields, so the next save
  // writes the file without it.
  write_file(t.file("snippets.json"), R"([{"trigger":"brb","expansion":"be right back","note":"x"}])");
  auto snippets = get_snippets(t.app()).value();
  ASSERT_EQ(snippets.size(), 1u);
  ASSERT_TRUE(save_snippets(t.app(), snippets));
  EXPECT_EQ(read_file(t.file("snippets.json")).find("note"), std::string::npos);
}

TEST(LibraryFiles, VocabularyIsCleanedOnLoadAndSave) {
  // Words are trimmed, blank ones are dropped, and the first spelling wins: "Kubernetes" stays and
  // the later "kubernetes" goes.
  EXPECT_EQ(dedupe_words({" Kubernetes ", "kubernetes", "   ", "GitHub"}),
            (std::vector<std::string>{"Kubernetes", "GitHub"}));
  // For corrections the later entry wins: "Get Hub" replaces "get hub" along with its replacement
  // text. An entry whose replacement is blank is dropped.
  EXPECT_EQ(dedupe_corrections({{"get hub", "GitHub"}, {"x", " "}, {"Get Hub", "Github"}, {"a", "b"}}),
            (std::vector<Correction>{{"Get Hub", "Github"}, {"a", "b"}}));

  testing::TestApp t;
  Vocabulary given{{"Rust", " rust ", "Go"}, {{"k8s", "Kubernetes"}}};
  const Vocabulary copy = given;
  ASSERT_TRUE(save_vocabulary(t.app(), given));
  // The cleaning works on what is written; the caller's own value keeps its duplicates.
  EXPECT_EQ(given, copy);
  const Vocabulary loaded = get_vocabulary(t.app()).value();
  EXPECT_EQ(loaded, (Vocabulary{{"Rust", "Go"}, {{"k8s", "Kubernetes"}}}));
  // Cleaning data that is already clean changes nothing, so repeated loads and saves are stable.
  ASSERT_TRUE(save_vocabulary(t.app(), loaded));
  EXPECT_EQ(get_vocabulary(t.app()).value(), loaded);
}

// Equal ignoring case is the full Unicode lowercase of whole texts (final sigma, dotted I).
TEST(LibraryFiles, DedupeComparesFullLowercase) {
  EXPECT_EQ(dedupe_words({"ΟΔΟΣ", "οδος", "İstanbul", "i̇stanbul", "istanbul", "Straße", "STRASSE", " ǅ ", "ǆ"}),
            (std::vector<std::string>{"ΟΔΟΣ", "İstanbul", "istanbul", "Straße", "STRASSE", "ǅ"}));
  EXPECT_EQ(dedupe_corrections({{"ΟΔΟΣ", "a"}, {"x", "1"}, {" οδος ", " b "}, {"X", "2"}, {"y", "3"}}),
            (std::vector<Correction>{{"οδος", "b"}, {"X", "2"}, {"y", "3"}}));
}

TEST(LibraryFiles, FailedWriteLeavesThePreviousFile) {
  testing::TestApp t;
  ASSERT_TRUE(save_snippets(t.app(), {{"a", "first"}}));
  const std::string before = read_file(t.file("snippets.json"));
  // Makes the write break off after ten bytes. The new list is much longer than that, so the
  // failure falls in the middle of the content.
  set_atomic_write_failure_after_bytes(10);
  auto saved = save_snippets(t.app(), {{"a", "second, a much longer expansion"}});
  // The setting is shared by the whole process. It is put back before the first check that can end
  // the test, or the saves of later tests could fail as well.
  set_atomic_write_failure_after_bytes(-1);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save snippets: ")) << saved.error();
  EXPECT_EQ(read_file(t.file("snippets.json")), before);
  EXPECT_EQ(get_snippets(t.app()).value(), (std::vector<Snippet>{{"a", "first"}}));
}

TEST(LibraryFiles, SaveKilledMidwayLeavesALoadableFile) {
  testing::TestApp t;
  ASSERT_TRUE(save_snippets(t.app(), {{"keep", "me"}}));
  std::vector<Snippet> big;
  // 20000 entries with 200 characters each come to more than 4 MB, so a save takes long enough for
  // a kill to land inside it.
  for (int i = 0; i < 20000; ++i) big.push_back({"trigger " + std::to_string(i), std::string(200, 'e')});

  // The child is killed after 20, 35, 50, 65 and 80 ms, to hit different points of its saves. The
  // file carries over from one round to the next.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child cannot go on into the rest of the test run; the kill is
      // what stops it.
      for (;;) (void)save_snippets(t.app(), big);
    }
    ::usleep(20000 + 15000 * round);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone and no longer writing when the file is
    // loaded.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = get_snippets(t.app());
    ASSERT_TRUE(loaded) << loaded.error();
    // Either the one first snippet or all 20000. Any other size would be a save that was partly
    // visible.
    EXPECT_TRUE(loaded->size() == 1 || loaded->size() == big.size());
  }
}

TEST(LibraryFiles, LockIsHeldAcrossLoadChangeSave) {
  testing::TestApp t;
  ASSERT_TRUE(save_snippets(t.app(), {}));
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      for (int i = 0; i < kEach; ++i) {
        // The lock has to cover the load as well as the save. Otherwise two threads could read the
        // same list and the later save would drop the other's entry. The save takes the lock of
        // the same file inside this one, so the same thread must be able to take it twice.
        with_library_file_lock(t.app(), LibraryFile::snippets, [&] {
          auto list = get_snippets(t.app()).value();
          list.push_back({std::to_string(th) + "-" + std::to_string(i), "x"});
          (void)save_snippets(t.app(), list);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 25 entries each give 100; a smaller number means that an update was lost.
  EXPECT_EQ(get_snippets(t.app()).value().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace brindlex
