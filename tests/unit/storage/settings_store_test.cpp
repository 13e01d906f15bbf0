/*
 * Exercises the settings layer, which keeps a value in a credential store and a copy in a JSON
 * mirror file in the data folder. A write reaches the store first and then the mirror; a read that
 * finds the store blank falls back to the mirror and puts the value back. API keys are scrambled
 * in the mirror with a keystream derived from the machine identifier, so the fixture fixes that
 * identifier before a test body runs. The tests drive the layer through a TestApp and check the
 * fake store, the log text and the file on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app_core/machine_identifier.h"
#include "app_core/settings_store.h"
#include "support/fake_main_thread.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using testing::read_file;
using testing::write_file;

// A fixed machine id so the scrambled members are reproducible.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // The override takes only the path, so the file can be filled afterwards in the body. The
  // newline is not part of the identifier: the hash checked further down covers just the 32 hex
  // digits.
  SettingsStoreTest() : machine_id_file_(t.temp / "machine-id"), id_override_({machine_id_file_}) {
    write_file(machine_id_file_, "0123456789abcdef0123456789abcdef\n");
  }
  std::string mirror() { return read_file(t.file("settings-mirror.json")); }

  // Declaration order matters: members are built in this order, and the file path needs t.temp
  // while the override needs the path.
  testing::TestApp t;
  std::filesystem::path machine_id_file_;
  MachineIdSourceOverride id_override_;
};

TEST_F(SettingsStoreTest, SetWritesCredentialAndSortedMirror) {
  // The keys are set out of alphabetical order, so the positions compared below can only come from
  // sorting.
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_secret"));
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", " Polished "));
  ASSERT_TRUE(set_setting(t.app(), "active_provider", "groq"));
  // Values are kept verbatim, surrounding spaces included, both here and in the mirror.
  EXPECT_EQ(t.credentials.secret("cleanup_mode"), " Polished ");
  EXPECT_EQ(t.credentials.written_targets.back(), "active_provider.app.brindlex.desktop");

  const std::string text = mirror();
  const auto a = text.find("\"active_provider\": \"groq\"");
  const auto c = text.find("\"cleanup_mode\": \" Polished \"");
  const auto g = text.find("\"groq_api_key\": \"enc1:");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(c, std::string::npos);
  ASSERT_NE(g, std::string::npos);
  EXPECT_LT(a, c);
  EXPECT_LT(c, g);
  EXPECT_EQ(text.find("gsk_secret"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.substr(0, 4), "{\n  ");

  // Masking with 0777 drops the file type bits, leaving the permissions: owner-only access for
  // both file and folder.
  struct stat file_info {}, folder_info {};
  ASSERT_EQ(::stat(t.file("settings-mirror.json").c_str(), &file_info), 0);
  ASSERT_EQ(::stat(t.data_folder().c_str(), &folder_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
}

TEST_F(SettingsStoreTest, FortyByteKeyGivesSixtyOneCharacterMember) {
  const std::string key(40, 'k');
  auto member = scramble_mirror_value(key);
  ASSERT_TRUE(member);
  // 40 bytes are 13 groups of three plus one left over, so base64 gives 14 × 4 = 56 characters
  // ending in "==". The five of "enc1:" make 61.
  EXPECT_EQ(member->size(), 61u);
  EXPECT_EQ(member->substr(0, 5), "enc1:");
  EXPECT_EQ(member->substr(59), "==");
  EXPECT_EQ(unscramble_mirror_value(*member), key);
}

TEST_F(SettingsStoreTest, KeystreamIsShaOfIdentifierAndCounter) {
  auto id = machine_identifier();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, sha256_hex("0123456789abcdef0123456789abcdef"));
  auto stream = mirror_keystream(40);
  ASSERT_TRUE(stream);
  std::string block1 = *id;
  // The counter is eight bytes, lowest byte first, appended to the identifier's hex text. The
  // explicit length is needed because the literal contains zero bytes, at which a plain string
  // conversion would stop.
  block1 += std::string("\x01\0\0\0\0\0\0\0", 8);
  const std::string expected1 = sha256_hex(block1);
  char hex[3];
  // A SHA-256 block is 32 bytes, so index 32 is the first byte of the block with counter 1; it is
  // compared as two hex digits.
  std::snprintf(hex, sizeof hex, "%02x", (*stream)[32]);
  EXPECT_EQ(std::string(hex), expected1.substr(0, 2));
  EXPECT_EQ(mirror_keystream(0)->size(), 0u);
}

TEST_F(SettingsStoreTest, RestoresFromMirrorOnceAndLogs) {
  ASSERT_TRUE(set_setting(t.app(), "openai_api_key", "sk-abc"));
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  ASSERT_TRUE(delete_setting(t.app(), "nothing"));
  t.credentials.fail_with(std::nullopt);
  // The credential store loses its values.
  testing::FakeCredentialStore empty;
  // Swapping the pointer leaves the mirror file as it was, so it is the only place the values can
  // still come from.
  t.app().services.credentials = &empty;

  EXPECT_EQ(get_setting(t.app(), "openai_api_key").value(), "sk-abc");
  EXPECT_EQ(empty.secret("openai_api_key"), "sk-abc");
  EXPECT_NE(t.log_text().find("] credential store empty for \"openai_api_key\" — restored from mirror\n"),
            std::string::npos);
  // The first read wrote the value back to the store, so a second one finds it there and must add
  // nothing to the log.
  const std::string log_after_first = t.log_text();
  EXPECT_EQ(get_setting(t.app(), "openai_api_key").value(), "sk-abc");
  EXPECT_EQ(t.log_text(), log_after_first);
  // The app outlives the local store, so it must be pointed back before that store is destroyed.
  t.app().services.credentials = &t.credentials;
}

TEST_F(SettingsStoreTest, BlankCredentialAndHasSetting) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  // A credential of spaces alone counts as unset. has_setting reports that without consulting the
  // mirror, whereas get_setting goes on to restore "polished".
  t.credentials.put("cleanup_mode", "  ");
  EXPECT_FALSE(has_setting(t.app(), "cleanup_mode").value());
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").value(), "polished");
  EXPECT_EQ(t.credentials.secret("cleanup_mode"), "polished");

  EXPECT_FALSE(has_setting(t.app(), "active_template").value());
  EXPECT_EQ(get_setting(t.app(), "active_template").value(), std::nullopt);
  EXPECT_EQ(t.log_text().find("active_template"), std::string::npos);
}

TEST_F(SettingsStoreTest, DeleteOfMissingKeyLeavesMirrorUntouched) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  struct stat before {};
  ::stat(t.file("settings-mirror.json").c_str(), &before);
  ASSERT_TRUE(delete_setting(t.app(), "active_template"));
  struct stat after {};
  ::stat(t.file("settings-mirror.json").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten (a save would rename a new file in)

  ASSERT_TRUE(delete_setting(t.app(), "cleanup_mode"));
  // Removing the last member leaves an empty object, not a missing file.
  EXPECT_EQ(mirror(), "{}");
  EXPECT_FALSE(t.credentials.contains("cleanup_mode"));
}

TEST_F(SettingsStoreTest, StoreFailuresArePassedOnAndMirrorUntouched) {
  t.credentials.fail_with("Couldn't access platform secure storage: no bus");
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").error(), "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(set_setting(t.app(), "cleanup_mode", "x").error(), "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(delete_setting(t.app(), "cleanup_mode").error(), "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(has_setting(t.app(), "cleanup_mode").error(), "Couldn't access platform secure storage: no bus");
  // The store refused the value before any mirror was written, so the file was never created.
  EXPECT_FALSE(std::filesystem::exists(t.file("settings-mirror.json")));
}

TEST_F(SettingsStoreTest, MirrorMembersThatDoNotDecodeAreIgnored) {
  // Only API key members are expected to be scrambled: one lacks the prefix and one has invalid
  // base64, so both read as nothing. For cleanup_mode "enc1:x" is ordinary text and comes back
  // whole.
  write_file(t.file("settings-mirror.json"),
             R"({"openai_api_key":"sk-plain","groq_api_key":"enc1:!!!!","cleanup_mode":"enc1:x","other":5})");
  EXPECT_EQ(mirror_get(t.app(), "openai_api_key"), std::nullopt);
  EXPECT_EQ(mirror_get(t.app(), "groq_api_key"), std::nullopt);
  EXPECT_EQ(mirror_get(t.app(), "cleanup_mode"), "enc1:x");
  EXPECT_EQ(mirror_get(t.app(), "other"), std::nullopt);
  // Non-string members survive a rewrite.
  ASSERT_TRUE(set_setting(t.app(), "active_provider", "openai"));
  EXPECT_NE(mirror().find("\"other\": 5"), std::string::npos);
}

TEST_F(SettingsStoreTest, MirrorFromAnotherMachineDoesNotDecode) {
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_0123456789"));
  write_file(machine_id_file_, "ffffffffffffffffffffffffffffffff\n");
  auto got = mirror_get(t.app(), "groq_api_key");
  // Another identifier yields another keystream. The check rules out only the original text, so
  // either nothing or a garbled value passes.
  EXPECT_NE(got, std::optional<std::string>("gsk_0123456789"));
}

TEST_F(SettingsStoreTest, ArrayMirrorIsReplacedByObject) {
  write_file(t.file("settings-mirror.json"), "[1,2]");
  // A mirror whose root is not an object reads as empty, and the next save overwrites it.
  EXPECT_TRUE(read_mirror(t.app()).empty());
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "exact"));
  EXPECT_EQ(mirror(), "{\n  \"cleanup_mode\": \"exact\"\n}");
}

TEST_F(SettingsStoreTest, NoMachineIdentifierLeavesApiKeyMemberAlone) {
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_old"));
  const std::string before = mirror();
  // This override stays in force to the end of the test. Without an identifier the key cannot be
  // scrambled, so the store takes the new value while the mirror keeps its earlier member.
  MachineIdSourceOverride none({t.temp / "no-such-file"});
  EXPECT_EQ(machine_identifier().error(), "Brindlex could not read this PC's hardware identifier.");
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_new"));
  EXPECT_EQ(t.credentials.secret("groq_api_key"), "gsk_new");
  EXPECT_EQ(mirror(), before);
}

TEST_F(SettingsStoreTest, NoDataFolderMeansNoMirror) {
  // With no data folder, setting and reading must still succeed on the store alone.
  t.paths.failure = "no home";
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").value(), "polished");
  t.paths.failure.reset();
  EXPECT_FALSE(std::filesystem::exists(t.file("settings-mirror.json")));
}

TEST_F(SettingsStoreTest, InvalidUtf8ValueNeverThrows) {
  // The byte 0xff never occurs in valid UTF-8. Only the key is looked up afterwards, which leaves
  // open how the value is written.
  EXPECT_TRUE(set_setting(t.app(), "windows_hotkey_spec", "Ctrl+\xff"));
  EXPECT_NE(mirror().find("windows_hotkey_spec"), std::string::npos);
}

// A change the keyring finished after its caller had been told it failed: the mirror takes it
// and the pages hear which setting changed (never its value); a late outcome that changes
// nothing says nothing.
TEST_F(SettingsStoreTest, AChangeThatLandedLateReachesTheMirrorAndThePages) {
  testing::FakeShell shell;
  testing::FakeMainThread main_thread;
  t.app().services.shell = &shell;
  t.app().services.main_thread = &main_thread;
  follow_late_store_outcomes(t.app());
  const platform::CredentialStore::Entry entry{.service = "app.brindlex.desktop", .user = "groq_api_key",
                                               .target = "groq_api_key.app.brindlex.desktop"};

  t.credentials.land_late(entry, "gsk_late");
  main_thread.run_all();
  EXPECT_EQ(mirror_get(t.app(), "groq_api_key"), "gsk_late");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "setting-changed");
  // The payload is a JSON string, so the quotes belong to it.
  EXPECT_EQ(shell.events[0].second, "\"groq_api_key\"");
  EXPECT_EQ(mirror().find("gsk_late"), std::string::npos) << "the key stays scrambled";

  t.credentials.land_late(entry, "gsk_late");  // what the mirror already holds
  main_thread.run_all();
  EXPECT_EQ(shell.events.size(), 1u);

  t.credentials.land_late(entry, std::nullopt);  // a removal that landed
  main_thread.run_all();
  EXPECT_EQ(mirror_get(t.app(), "groq_api_key"), std::nullopt);
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[1].second, "\"groq_api_key\"");
}

}  // namespace
}  // namespace brindlex
