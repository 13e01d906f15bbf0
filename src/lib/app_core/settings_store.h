#pragma once
// The settings store: one text value per key in the platform credential store, with a copy of
// every value written in "settings-mirror.json" in the data folder (the two API keys scrambled
// as "enc1:" + base64 with a keystream derived from this machine's identifier). A read that
// finds nothing in the credential store restores the mirror's value into it. While the
// credential store cannot answer (locked, unreachable, too slow), reads answer from the mirror
// without restoring; writes and removals fail with the store's message.
//
// Because a read restores whatever the mirror holds, the mirror must never hold a value the
// credential store was told to drop or replace: a write or removal changes the mirror first
// and the credential store second. When the mirror cannot be changed (a full disk) and still
// holds another value for the key, the call fails with "Could not update settings-mirror.json:
// …" and the credential store is not touched. When the credential store then refuses, the
// mirror's member is put back, unless the store may still carry the change out (it did not
// answer in time): what it finally holds reaches the mirror through
// follow_late_store_outcomes, and a removal stays out of the mirror meanwhile.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_core/app.h"
#include "common/result.h"
#include "platform/credential_store.h"

namespace brindlex {

inline constexpr std::string_view kMirrorFileName = "settings-mirror.json";
inline constexpr std::string_view kMirrorScramblePrefix = "enc1:";

Result<std::optional<std::string>> get_setting(App& app, std::string_view key);
Status set_setting(App& app, std::string_view key, std::string_view value);
Status delete_setting(App& app, std::string_view key);
Result<bool> has_setting(App& app, std::string_view key);

// Why a store operation failed, beside its message, for callers that act on the difference.
enum class SettingFailureKind {
  store_unanswered,   // the credential store said nothing about the value (locked, unreachable, too slow)
  store_failed,       // the credential store answered with an error
  mirror_unwritable,  // the mirror could not be made to agree; nothing was changed
};
struct SettingFailure {
  SettingFailureKind kind = SettingFailureKind::store_failed;
  std::string message;
};
template <class T>
using SettingResult = Expected<T, SettingFailure>;

// The operations above with the kind of their failure.
SettingResult<std::optional<std::string>> get_setting_detailed(App& app, std::string_view key);
SettingResult<void> set_setting_detailed(App& app, std::string_view key, std::string_view value);
SettingResult<void> delete_setting_detailed(App& app, std::string_view key);

// A write or removal that answered "did not answer in time" may still land in the keyring: when
// the store reports what it holds after all, the mirror is made to agree with it (a read that
// must answer from the mirror then tells the truth), and the pages are sent "setting-changed"
// with the setting's key (never its value), so that what they show of it is read again. Call
// once the credential store is set.
inline constexpr std::string_view kSettingChangedEvent = "setting-changed";
void follow_late_store_outcomes(App& app);

// The credential of a key: service = identifier, user = key, target = key + "." + identifier.
Result<platform::CredentialStore::Entry> credential_entry(App& app, std::string_view key);

// ---- The mirror file (best effort: never fails). ----
using MirrorMap = std::map<std::string, nlohmann::json>;  // ascending byte order of names

std::optional<std::filesystem::path> mirror_path(App& app);
MirrorMap read_mirror(App& app);
void write_mirror(App& app, const MirrorMap& members);
std::optional<std::string> mirror_get(App& app, std::string_view key);

// The mirror's pretty layout of the map (exposed for tests).
std::string mirror_text(const MirrorMap& members);

// SHA-256(machine identifier ASCII ‖ k as u64 little-endian) for k = 0, 1, …, cut to n bytes;
// none when the machine identifier cannot be read.
std::optional<std::vector<std::uint8_t>> mirror_keystream(std::size_t length);

// The scrambled member value of an API key ("enc1:" + base64(value XOR keystream)), none when
// there is no keystream; and the reverse (none for anything that does not decode to a
// non-blank UTF-8 text).
std::optional<std::string> scramble_mirror_value(std::string_view value);
std::optional<std::string> unscramble_mirror_value(std::string_view member);

// Whether the key's mirror member is scrambled ("openai_api_key", "groq_api_key").
bool is_scrambled_key(std::string_view key);

}  // namespace brindlex
