// The settings mirror and the log on a data folder that is really full (a small tmpfs filled to
// its last byte), with the test session's gnome-keyring as the credential store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_core/log_file.h"
#include "app_core/settings_store.h"
#include "dictation/api_key_commands.h"
#include "platform/linux/secret_credential_store.h"
#include "support/session_keyring.h"
#include "support/small_tmpfs.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

constexpr const char* kFullDiskMirrorFailure = "Could not update settings-mirror.json: No space left on device";

platform::CredentialStore::Entry entry_for(const std::string& key) {
  return {"app.brindlex.desktop", key, key + ".app.brindlex.desktop"};
}

// A test app whose data folder is a small tmpfs. Declared after the app, the tmpfs is unmounted
// before the app's temporary folder goes away.
class FullDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (disk.mount_error()) {
      if (::geteuid() != 0) GTEST_SKIP() << *disk.mount_error();
      FAIL() << *disk.mount_error();
    }
  }
  testing::TestApp t;
  testing::SmallTmpfs disk{t.data_folder()};
};

struct LogCase {
  std::string name;
  std::string message;  // too long for the space the full disk leaves
};

TEST_F(FullDataFolderTest, ALogLineIsWrittenWholeOrNotAtAll) {
  const std::vector<LogCase> cases = {
      {"one long line", "pipeline: lock acquired " + std::string(6000, 'x')},
      {"a message of many lines",
       [] {
         std::string lines;
         for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + " of a long report\n";
         return lines + "end";
       }()},
  };
  t.clock.set_unix_seconds(1797491886);
  const std::string stamp = "[1797491886] ";
  for (const LogCase& c : cases) {
    std::filesystem::remove(t.file("brindlex.log"));
    append_log(t.app(), "before the disk filled");
    ASSERT_TRUE(disk.fill()) << c.name;
    append_log(t.app(), c.message);
    disk.empty();
    append_log(t.app(), "shortcut fired: Down");

    EXPECT_EQ(t.log_text(), stamp + "before the disk filled\n" + stamp + "shortcut fired: Down\n") << c.name;
  }
}

// The same, with the keyring of the test session.
class FullDiskKeyringTest : public FullDataFolderTest {
 protected:
  void SetUp() override {
    if (std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session";
    FullDataFolderTest::SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    collection_ = testing::default_collection_path();
    ASSERT_FALSE(collection_.empty()) << "the test session has no default keyring";
    restart();
  }
  void TearDown() override {
    if (collection_.empty()) return;
    disk.empty();
    testing::unlock_collection(collection_);
    restart();
    for (const char* key : {"groq_api_key", "cleanup_mode"}) (void)delete_setting(t.app(), key);
  }
  // A fresh store, as after a restart of the program.
  void restart() {
    t.app().services.credentials = nullptr;
    store_ = std::make_unique<platform::SecretCredentialStore>(testing::kAnsweringKeyringBound);
    t.app().services.credentials = store_.get();
    follow_late_store_outcomes(t.app());
  }
  // What the keyring holds for the key, read past the settings store.
  std::optional<std::string> in_keyring(const std::string& key) {
    platform::SecretCredentialStore keyring(testing::kAnsweringKeyringBound);
    auto held = keyring.read(entry_for(key));
    EXPECT_TRUE(held) << held.error().message;
    return held ? *held : std::nullopt;
  }

  // The keyring and the mirror hold `value` (none: nothing), and so does a read after a restart,
  // with the keyring open and locked.
  void expect_everywhere(const std::string& key, const std::optional<std::string>& value) {
    EXPECT_EQ(in_keyring(key), value);
    EXPECT_EQ(mirror_get(t.app(), key), value);
    for (const bool locked : {false, true}) {
      if (locked) testing::lock_collection(collection_);
      restart();
      EXPECT_EQ(get_setting(t.app(), key).value(), value) << (locked ? "locked" : "open");
    }
    testing::unlock_collection(collection_);
  }

  std::unique_ptr<platform::SecretCredentialStore> store_;
  std::string collection_;
};

struct ChangeCase {
  std::string name;
  std::string key;
  std::string saved;                   // the value before the change
  std::optional<std::string> changed;  // the value the change asks for; none: removed
  std::function<Status(App&)> change;
};

// A change the mirror cannot follow is refused before the keyring is touched: nothing the mirror
// still holds can come back over a removal or a newer value, after a restart or while the
// keyring is locked; once there is space again the same change goes through.
TEST_F(FullDiskKeyringTest, AChangeTheMirrorCannotFollowIsRefusedAndNothingStaleComesBack) {
  const std::vector<ChangeCase> cases = {
      {"removing the Groq key", "groq_api_key", "gsk-full-disk-0123456789", std::nullopt,
       [](App& app) { return clear_api_key(app, "groq"); }},
      {"saving another Groq key", "groq_api_key", "gsk-full-disk-0123456789", "gsk-full-disk-9876543210",
       [](App& app) { return save_api_key(app, "groq", "gsk-full-disk-9876543210"); }},
      {"changing a setting", "cleanup_mode", "polished", "exact",
       [](App& app) { return set_setting(app, "cleanup_mode", "exact"); }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_setting(t.app(), c.key, c.saved));
    ASSERT_TRUE(disk.fill());

    const Status refused = c.change(t.app());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kFullDiskMirrorFailure);
    if (c.key == "groq_api_key") {
      EXPECT_TRUE(api_key_status(t.app()).groq_set);  // what the page shows
    }
    expect_everywhere(c.key, c.saved);

    disk.empty();
    ASSERT_TRUE(c.change(t.app()));
    expect_everywhere(c.key, c.changed);
    EXPECT_EQ(t.log_text().find("restored from mirror"), std::string::npos);
    (void)delete_setting(t.app(), c.key);
  }
}

}  // namespace
}  // namespace brindlex
