/*
 * Exercises settings kept in two places: the credential store, which is asked first, and
 * settings-mirror.json in the data folder, which can refill or stand in for it. API keys are
 * scrambled in the mirror with a keystream derived from the machine identifier; other settings are
 * kept there as plain text. The tests break one side at a time (an emptied or failing store, an
 * unwritable or foreign mirror, a missing identifier) and then look at both sides, because a
 * change has to leave them in a known relation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app_core/atomic_file.h"
#include "app_core/machine_identifier.h"
#include "app_core/settings_store.h"
#include "support/fake_main_thread.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using Kind = platform::CredentialFailureKind;
using testing::read_file;
using testing::write_file;

// A fixed machine id so the scrambled members are reproducible.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so t comes first to supply the temp folder and the
  // path comes before the override that uses it. The file itself is written only in the body,
  // after the override is in place.
  SettingsStoreTest() : machine_id_file_(t.temp / "machine-id"), id_override_({machine_id_file_}) {
    write_file(machine_id_file_, "0123456789abcdef0123456789abcdef\n");
  }
  // Gives the raw file text, so tests can check layout and scrambling that mirror_get would hide.
  std::string mirror() { return read_file(t.file("settings-mirror.json")); }

  testing::TestApp t;
  std::filesystem::path machine_id_file_;
  MachineIdSourceOverride id_override_;
};

// The keys are set in non-alphabetical order on purpose, so the position checks below can tell
// sorting from insertion order.
TEST_F(SettingsStoreTest, SetWritesCredentialAndSortedMirror) {
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_secret"));
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", " Polished "));
  ASSERT_TRUE(set_setting(t.app(), "active_provider", "groq"));
  // Values are stored exactly as given; trimming and lower-casing are left to the typed readers.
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

  struct stat file_info {
  }, folder_info{};
  ASSERT_EQ(::stat(t.file("settings-mirror.json").c_str(), &file_info), 0);
  ASSERT_EQ(::stat(t.data_folder().c_str(), &folder_info), 0);
  // Both modes matter because the mirror holds settings outside the credential store: owner-only
  // file, owner-only folder.
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
}

TEST_F(SettingsStoreTest, FortyByteKeyGivesSixtyOneCharacterMember) {
  const std::string key(40, 'k');
  auto member = scramble_mirror_value(key);
  ASSERT_TRUE(member);
  // Scrambling keeps the length, so 40 bytes go into base64 as 14 groups of 4, which is 56
  // characters, and the 5-character prefix makes 61. The last group carries a single byte (40 = 13
  // * 3 + 1), hence the "==" at offset 59.
  EXPECT_EQ(member->size(), 61u);
  EXPECT_EQ(member->substr(0, 5), "enc1:");
  EXPECT_EQ(member->substr(59), "==");
  EXPECT_EQ(unscramble_mirror_value(*member), key);
}

TEST_F(SettingsStoreTest, KeystreamIsShaOfIdentifierAndCounter) {
  auto id = machine_identifier();
  ASSERT_TRUE(id);
  // The identifier is the hash of the file's text without its line feed, in hex.
  EXPECT_EQ(*id, sha256_hex("0123456789abcdef0123456789abcdef"));
  auto stream = mirror_keystream(40);
  ASSERT_TRUE(stream);
  // A SHA-256 block is 32 bytes, so byte 32 of a 40-byte stream is the first byte of the second
  // block, the one with counter 1. That block hashes the identifier's hex text followed by the
  // counter as eight little-endian bytes.
  std::string block1 = *id;
  // The length is passed explicitly because a plain C string would end at the first zero byte and
  // lose the other seven.
  block1 += std::string("\x01\0\0\0\0\0\0\0", 8);
  const std::string expected1 = sha256_hex(block1);
  // Two hex digits and the terminator.
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", (*stream)[32]);
  EXPECT_EQ(std::string(hex), expected1.substr(0, 2));
  EXPECT_EQ(mirror_keystream(0)->size(), 0u);
}

TEST_F(SettingsStoreTest, RestoresFromMirrorOnceAndLogs) {
  ASSERT_TRUE(set_setting(t.app(), "openai_api_key", "sk-abc"));
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  // Deleting a key that was never set succeeds.
  ASSERT_TRUE(delete_setting(t.app(), "nothing"));
  t.credentials.fail_with(std::nullopt);
  // The credential store loses its values.
  testing::FakeCredentialStore empty;
  // Swapping the store while keeping the data folder leaves the mirror as the only holder of the
  // values.
  t.app().services.credentials = &empty;

  EXPECT_EQ(get_setting(t.app(), "openai_api_key").value(), "sk-abc");
  EXPECT_EQ(empty.secret("openai_api_key"), "sk-abc");
  EXPECT_NE(t.log_text().find("] credential store empty for \"openai_api_key\" — restored from mirror\n"),
            std::string::npos);
  // The first read put the value back into the store, so the second finds it there and has nothing
  // to restore or log.
  const std::string log_after_first = t.log_text();
  EXPECT_EQ(get_setting(t.app(), "openai_api_key").value(), "sk-abc");
  EXPECT_EQ(t.log_text(), log_after_first);
  // The local store is destroyed before the fixture's app, so the app must not keep pointing at
  // it.
  t.app().services.credentials = &t.credentials;
}

TEST_F(SettingsStoreTest, BlankCredentialAndHasSetting) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  t.credentials.put("cleanup_mode", "  ");
  // A blank credential counts as missing, and has_setting reports that without restoring from the
  // mirror. It has to be asked before get_setting, which repairs the store and would change the
  // answer.
  EXPECT_FALSE(has_setting(t.app(), "cleanup_mode").value());
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").value(), "polished");
  EXPECT_EQ(t.credentials.secret("cleanup_mode"), "polished");

  // With nothing in the mirror either, the result is an empty value, not an error, and no restore
  // is logged.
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
  // Comparing inodes catches a rewrite even when the new content would be identical.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten (a save would rename a new file in)

  ASSERT_TRUE(delete_setting(t.app(), "cleanup_mode"));
  // Removing the last member leaves an empty object; the file stays.
  EXPECT_EQ(mirror(), "{}");
  EXPECT_FALSE(t.credentials.contains("cleanup_mode"));
}

TEST_F(SettingsStoreTest, StoreFailuresArePassedOnAndMirrorUntouched) {
  t.credentials.fail_with("Couldn't access platform secure storage: no bus", Kind::unreachable);
  // An unreachable store would let the mirror answer, but no mirror exists yet, so the store's own
  // message comes back.
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").error(), "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(set_setting(t.app(), "cleanup_mode", "x").error(), "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(delete_setting(t.app(), "cleanup_mode").error(), "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(has_setting(t.app(), "cleanup_mode").error(), "Couldn't access platform secure storage: no bus");
  // Even the failed set leaves no mirror file behind.
  EXPECT_FALSE(std::filesystem::exists(t.file("settings-mirror.json")));
}

TEST_F(SettingsStoreTest, MirrorMembersThatDoNotDecodeAreIgnored) {
  write_file(t.file("settings-mirror.json"),
             R"({"openai_api_key":"sk-plain","groq_api_key":"enc1:!!!!","cleanup_mode":"enc1:x","other":5})");
  // An API key member without the prefix is ignored rather than used as plain text, and one whose
  // remainder is not base64 is ignored too. For cleanup_mode the prefix has no meaning, so
  // "enc1:x" is returned as it stands.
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
  // The other identifier gives another keystream. Either no value or different text is accepted
  // here, as long as the real key does not come back.
  EXPECT_NE(got, std::optional<std::string>("gsk_0123456789"));
}

TEST_F(SettingsStoreTest, ArrayMirrorIsReplacedByObject) {
  write_file(t.file("settings-mirror.json"), "[1,2]");
  // A mirror whose top level is not an object reads as empty, and the next set writes a proper
  // object over it.
  EXPECT_TRUE(read_mirror(t.app()).empty());
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "exact"));
  EXPECT_EQ(mirror(), "{\n  \"cleanup_mode\": \"exact\"\n}");
}

TEST_F(SettingsStoreTest, NoMachineIdentifierLeavesApiKeyMemberAlone) {
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_old"));
  const std::string before = mirror();
  // From here no identifier can be read, so an API key cannot be scrambled. The set still succeeds
  // in the credential store, and the mirror keeps its old member instead of receiving the new key
  // in plain text.
  MachineIdSourceOverride none({t.temp / "no-such-file"});
  EXPECT_EQ(machine_identifier().error(), "Brindlex could not read this PC's hardware identifier.");
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_new"));
  EXPECT_EQ(t.credentials.secret("groq_api_key"), "gsk_new");
  EXPECT_EQ(mirror(), before);
}

TEST_F(SettingsStoreTest, NoDataFolderMeansNoMirror) {
  t.paths.failure = "no home";
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  // The value comes from the credential store alone, so a missing data folder does not make
  // settings unusable.
  EXPECT_EQ(get_setting(t.app(), "cleanup_mode").value(), "polished");
  t.paths.failure.reset();
  EXPECT_FALSE(std::filesystem::exists(t.file("settings-mirror.json")));
}

TEST_F(SettingsStoreTest, InvalidUtf8ValueNeverThrows) {
  EXPECT_TRUE(set_setting(t.app(), "windows_hotkey_spec", "Ctrl+\xff"));
  // The byte 0xff cannot occur in UTF-8. Only the member's name is checked, which leaves open how
  // the mirror represents the bad byte.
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
  const platform::CredentialStore::Entry entry{
      .service = "app.brindlex.desktop", .user = "groq_api_key", .target = "groq_api_key.app.brindlex.desktop"};

  t.credentials.land_late(entry, "gsk_late");
  // The late outcome is handled as queued main-thread work, so its effects are checked only after
  // the queue has been run.
  main_thread.run_all();
  EXPECT_EQ(mirror_get(t.app(), "groq_api_key"), "gsk_late");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "setting-changed");
  // The payload is the key name as a JSON string, quotes included.
  EXPECT_EQ(shell.events[0].second, "\"groq_api_key\"");
  EXPECT_EQ(mirror().find("gsk_late"), std::string::npos) << "the key stays scrambled";

  t.credentials.land_late(entry, "gsk_late");  // what the mirror already holds
  main_thread.run_all();
  EXPECT_EQ(shell.events.size(), 1u);

  // An outcome without a value stands for a removal, and it raises an event because the mirror
  // still held the key.
  t.credentials.land_late(entry, std::nullopt);  // a removal that landed
  main_thread.run_all();
  EXPECT_EQ(mirror_get(t.app(), "groq_api_key"), std::nullopt);
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[1].second, "\"groq_api_key\"");
}

// Whether the mirror stands in for the credential store follows the kind of the store's
// failure, never its wording.
TEST_F(SettingsStoreTest, TheMirrorStandsInWhenTheStoreSaysNothingWhateverItsWords) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  struct Case {
    std::string message;
    Kind kind;
    bool mirror_answers;
  };
  // The wording is chosen to mislead: the last message speaks of no answer, but its kind is
  // failed, so the mirror must stay out of it.
  const std::vector<Case> cases = {
      {"the keyring went for a walk", Kind::unreachable, true},
      {"Platform secure storage failure: locked", Kind::locked, true},
      {"slow", Kind::no_answer, true},
      {"Couldn't access platform secure storage: sounds like no answer", Kind::failed, false},
  };
  for (const Case& c : cases) {
    t.credentials.fail_with(c.message, c.kind);
    auto read = get_setting(t.app(), "cleanup_mode");
    auto has = has_setting(t.app(), "cleanup_mode");
    if (c.mirror_answers) {
      // When the mirror answers, the caller sees an ordinary success with no trace of the store's
      // failure.
      EXPECT_EQ(read, Result<std::optional<std::string>>("polished")) << c.message;
      EXPECT_EQ(has, Result<bool>(true)) << c.message;
    } else {
      EXPECT_EQ(read, Result<std::optional<std::string>>(fail(c.message)));
      EXPECT_EQ(has, Result<bool>(fail(c.message)));
    }
  }
}

// The mirror changes before the credential store does. A change the store refuses leaves the
// mirror as it was; one the store may still carry out (it did not answer in time) is left for
// its late outcome, and a removal stays out of the mirror meanwhile.
TEST_F(SettingsStoreTest, AChangeTheStoreRefusesLeavesTheMirrorAsItWas) {
  struct Case {
    std::string name;
    bool removal;
    Kind kind;
    std::optional<std::string> mirrored;  // afterwards
  };
  // Only no_answer leaves the mirror changed, to "exact" after a write and to nothing after a
  // removal, because the store may still finish the work. The other kinds are final, so the mirror
  // goes back to "polished".
  const std::vector<Case> cases = {
      {"write refused", false, Kind::failed, "polished"},
      {"write to a locked keyring", false, Kind::locked, "polished"},
      {"write that never reached the keyring", false, Kind::unreachable, "polished"},
      {"write still under way", false, Kind::no_answer, "exact"},
      {"removal refused", true, Kind::failed, "polished"},
      {"removal from a locked keyring", true, Kind::locked, "polished"},
      {"removal still under way", true, Kind::no_answer, std::nullopt},
  };
  for (const Case& c : cases) {
    // Puts both sides back to "polished", so a row does not depend on what the previous one left
    // in the mirror.
    ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
    const std::string before = mirror();
    if (c.removal) {
      t.credentials.fail_removals_with("refused", c.kind);
      EXPECT_EQ(delete_setting(t.app(), "cleanup_mode").error(), "refused") << c.name;
    } else {
      t.credentials.fail_writes_with("refused", c.kind);
      EXPECT_EQ(set_setting(t.app(), "cleanup_mode", "exact").error(), "refused") << c.name;
    }
    // Both failures are cleared here, or the set at the start of the next round would be refused.
    t.credentials.fail_removals_with(std::nullopt);
    t.credentials.fail_writes_with(std::nullopt);
    EXPECT_EQ(mirror_get(t.app(), "cleanup_mode"), c.mirrored) << c.name;
    if (c.mirrored == "polished") {
      // Compares the whole file, so other members and the layout must be back as well, not just
      // this value.
      EXPECT_EQ(mirror(), before) << c.name;
    }
    // The fake store applies none of the failed changes, so it holds the old value in each row,
    // even where the mirror has moved on.
    EXPECT_EQ(t.credentials.secret("cleanup_mode"), "polished") << c.name;
  }
}

// A mirror that cannot be rewritten (a full disk) while it holds another value for the key:
// the change is refused and the credential store is not touched. A key the mirror holds
// nothing for is changed in the credential store alone.
TEST_F(SettingsStoreTest, AChangeTheMirrorCannotFollowIsRefusedUnlessTheMirrorHoldsNothingForIt) {
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
  ASSERT_TRUE(set_setting(t.app(), "groq_api_key", "gsk_before"));
  struct Case {
    std::string name;
    // The change is kept as a callable so that it runs after the write failure is switched on, not
    // while the table is being built.
    std::function<SettingResult<void>()> change;
    std::string key;
    std::optional<std::string> held;  // in the credential store afterwards
    bool refused;
  };
  // The first two rows need a mirror rewrite and are refused. Setting "polished" again asks for
  // what the mirror already says, and active_template has no member that could go stale, so those
  // two succeed without a write.
  const std::vector<Case> cases = {
      {"removal", [&] { return delete_setting_detailed(t.app(), "groq_api_key"); }, "groq_api_key", "gsk_before", true},
      {"new value", [&] { return set_setting_detailed(t.app(), "cleanup_mode", "exact"); }, "cleanup_mode", "polished",
       true},
      {"the value it holds", [&] { return set_setting_detailed(t.app(), "cleanup_mode", "polished"); }, "cleanup_mode",
       "polished", false},
      {"first value", [&] { return set_setting_detailed(t.app(), "active_template", "Weekly"); }, "active_template",
       "Weekly", false},
  };
  // Atomic writes now fail before the first byte, which acts as a full disk. The starting values
  // had to be set before this.
  set_atomic_write_failure_after_bytes(0);
  for (const Case& c : cases) {
    const std::string before = mirror();
    auto outcome = c.change();
    if (c.refused) {
      ASSERT_FALSE(outcome) << c.name;
      // The kind lets a caller tell a mirror problem from a credential store failure without
      // reading the message.
      EXPECT_EQ(outcome.error().kind, SettingFailureKind::mirror_unwritable) << c.name;
      EXPECT_EQ(outcome.error().message, "Could not update settings-mirror.json: No space left on device");
    } else {
      EXPECT_TRUE(outcome) << c.name;
    }
    EXPECT_EQ(t.credentials.secret(c.key), c.held) << c.name;
    EXPECT_EQ(mirror(), before) << c.name;
  }
  // A negative count switches the simulated failure off; it is not tied to the fixture, so it
  // would otherwise carry over into later tests.
  set_atomic_write_failure_after_bytes(-1);
}

}  // namespace
}  // namespace brindlex
