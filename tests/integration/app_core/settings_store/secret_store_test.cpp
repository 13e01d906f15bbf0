// Real libsecret against the Secret Service of the test session (scripts/with-test-session).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app_core/settings_store.h"
#include "platform/linux/secret_credential_store.h"
#include "support/session_keyring.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using platform::CredentialStore;

// Exercises the credential store and the settings functions above it against a live Secret
// Service. Entries built here pair a fixed service name with the setting's key, so a test can
// reach behind the settings functions to the item they wrote. The fixture plugs one store into the
// test app, which lets settings calls and direct store calls act on the same items. The last test
// needs no such session: it runs itself again in a child process with an unreachable bus and
// checks the errors there.
CredentialStore::Entry entry_for(const std::string& key) {
  return {"app.brindlex.desktop", key, key + ".app.brindlex.desktop"};
}

bool in_test_session() { return std::getenv("BRINDLEX_INSIDE_SESSION") != nullptr; }

// The app keeps only a pointer to the store, so the store is declared first and is destroyed after
// the app.
class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_session()) GTEST_SKIP() << "needs scripts/with-test-session";
    t.app().services.credentials = &store;
  }
  platform::SecretCredentialStore store{testing::kAnsweringKeyringBound};
  testing::TestApp t;
};

TEST_F(SecretStoreTest, WriteReadReplaceRemove) {
  const auto entry = entry_for("it_roundtrip");
  // A missing item is a successful read holding nullopt, and removing it succeeds with false; a
  // failure of the service would instead leave no value to take.
  EXPECT_EQ(store.read(entry).value(), std::nullopt);
  EXPECT_FALSE(store.remove(entry).value());
  ASSERT_TRUE(store.write(entry, "first value"));
  EXPECT_EQ(store.read(entry).value(), "first value");
  ASSERT_TRUE(store.write(entry, "  ünïcode  "));
  EXPECT_EQ(store.read(entry).value(), "  ünïcode  ");
  EXPECT_TRUE(store.remove(entry).value());
  EXPECT_EQ(store.read(entry).value(), std::nullopt);
}

TEST_F(SecretStoreTest, ItemCarriesServiceUserAndTargetAttributes) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  // With SECRET_SCHEMA_NONE libsecret also matches the schema name, so the lookup finds the item
  // only if it was stored under this same name.
  static const SecretSchema any_schema = {"app.brindlex.desktop.Setting",
                                          SECRET_SCHEMA_NONE,
                                          {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                          0,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(&any_schema, nullptr, &error, "target", "cleanup_mode.app.brindlex.desktop", "user",
                                  "cleanup_mode", "service", "app.brindlex.desktop", nullptr);
  // A null result without an error means that nothing matched, so the error is checked first to
  // tell the two apart.
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "polished");
  secret_password_free(found);
  ASSERT_TRUE(delete_setting(t.app(), "cleanup_mode"));
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").value(), std::nullopt);
}

TEST_F(SecretStoreTest, LostCredentialIsRestoredFromTheMirror) {
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_integration_0123456789"));
  ASSERT_TRUE(set_setting(t.app(), "active_provider", "groq"));
  // Removing through the store bypasses the settings functions, so the mirror keeps its copy.
  ASSERT_TRUE(store.remove(entry_for("groq_api_key")).value());
  EXPECT_TRUE(has_setting(t.app(), "groq_api_key").value());  // no credential: the mirror answers

  // This read also writes the value back, which is why the direct store read after it succeeds.
  EXPECT_EQ(get_setting(t.app(), "groq_api_key").value(), "gsk_integration_0123456789");
  EXPECT_EQ(store.read(entry_for("groq_api_key")).value(), "gsk_integration_0123456789");
  EXPECT_NE(t.log_text().find("credential store empty for \"groq_api_key\" — restored from mirror"), std::string::npos);
  EXPECT_EQ(t.log_text().find("gsk_integration"), std::string::npos);

  ASSERT_TRUE(delete_setting(t.app(), "groq_api_key"));
  ASSERT_TRUE(delete_setting(t.app(), "active_provider"));
  // False here shows the mirror entry went too, since the mirror alone was enough for true above.
  EXPECT_FALSE(has_setting(t.app(), "groq_api_key").value());
}

// Runs in a child process whose session bus does not exist.
TEST(SecretStoreWithoutService, ReportsTheStoreMessage) {
  // The variable marks the child: the parent takes this branch and returns, the child skips it and
  // runs the checks below.
  if (std::getenv("BRINDLEX_NO_SECRET_SERVICE_CHILD") == nullptr) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("BRINDLEX_NO_SECRET_SERVICE_CHILD", "1", 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlex-test-bus", 1);
      ::unsetenv("DISPLAY");
      ::execl("/proc/self/exe", "secret_store_child", "--gtest_filter=SecretStoreWithoutService.*", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Failed checks in the child give a nonzero status, and 127 means that exec itself failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return;
  }
  platform::SecretCredentialStore store;
  testing::TestApp t;
  t.app().services.credentials = &store;
  auto read = get_setting(t.app(), "cleanup_mode");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Couldn't access platform secure storage: ")) << read.error();
  auto write = set_setting(t.app(), "cleanup_mode", "polished");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().starts_with("Couldn't access platform secure storage: ")) << write.error();
  // A refused write must not leave the value behind in the mirror file.
  EXPECT_FALSE(std::filesystem::exists(t.file("settings-mirror.json")));
}

}  // namespace
}  // namespace brindlex
