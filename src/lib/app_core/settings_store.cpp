/*
 * Keeps each setting in the credential store and in a JSON mirror file, and decides which of the
 * two answers. A read asks the store first and turns to the mirror when the store holds nothing
 * usable or gives no answer. A write or removal runs mirror_put, then the store call, then
 * mirror_undo if the store refused, with MirrorUndo carrying the old member between them. Both
 * mirror steps hold one process-wide mutex while they read, change and rewrite the file. The plain
 * functions wrap the detailed ones and keep only the message of a failure.
 */
#include "app_core/settings_store.h"

#include <openssl/evp.h>

#include <mutex>

#include "app_core/atomic_file.h"
#include "app_core/log_file.h"
#include "app_core/machine_identifier.h"
#include "app_core/status_events.h"
#include "common/identity.h"
#include "common/unicode_text.h"
#include "embedded_config/base64.h"
#include "platform/paths.h"

namespace brindlex {
namespace {

// Serialises read–change–write of the mirror file within the process.
std::mutex& mirror_mutex() {
  // This mutex is not recursive: mirror_put and mirror_undo both take it, so neither may be called
  // while it is held.
  static std::mutex mutex;
  return mutex;
}

platform::CredentialResult<std::optional<std::string>> read_credential(App& app, std::string_view key) {
  auto entry = credential_entry(app, key);
  // Having no credential store counts as unreachable, which lets reads fall back to the mirror.
  if (!entry) return platform::credential_failure(platform::CredentialFailureKind::unreachable, entry.error());
  return app.services.credentials->read(*entry);
}

SettingFailureKind kind_of(const platform::CredentialFailure& failure) {
  return platform::store_gave_no_answer(failure.kind) ? SettingFailureKind::store_unanswered
                                                      : SettingFailureKind::store_failed;
}

std::unexpected<SettingFailure> store_failure(platform::CredentialFailure failure) {
  return std::unexpected(SettingFailure{kind_of(failure), std::move(failure.message)});
}

// For failures of credential_entry: the store was not asked, so nothing is known about the value.
std::unexpected<SettingFailure> store_failure(std::string message) {
  return std::unexpected(SettingFailure{SettingFailureKind::store_unanswered, std::move(message)});
}

template <class T>
Result<T> message_only(SettingResult<T> result) {
  if (!result) return fail(std::move(result.error().message));
  return std::move(*result);
}

Result<void> message_only(SettingResult<void> result) {
  if (!result) return fail(std::move(result.error().message));
  return {};
}

Status write_mirror_file(App& app, const MirrorMap& members) {
  auto path = mirror_path(app);
  // With no data folder there is no file that could hold an outdated value, so this counts as
  // success.
  if (!path) return {};
  (void)ensure_private_folder(path->parent_path());
  return write_file_atomically(*path, mirror_text(members));
}

// The value a mirror member reads as (what mirror_get gives for it).
std::optional<std::string> member_value(std::string_view key, const nlohmann::json& member) {
  // A number or object under the key reads as none, yet survives rewrites for other keys because
  // the map holds raw JSON.
  if (!member.is_string()) return std::nullopt;
  const std::string& text = member.get_ref<const std::string&>();
  if (is_scrambled_key(key)) return unscramble_mirror_value(text);
  if (text::is_blank(text)) return std::nullopt;
  return text;
}

// What the mirror held for a key before mirror_put changed it.
struct MirrorUndo {
  // Stays false whenever the file was left as it was, which turns mirror_undo into a no-op.
  bool changed = false;
  bool file_existed = true;
  // Kept as raw JSON, so a scrambled or non-string member goes back exactly as it was.
  std::optional<nlohmann::json> previous;  // none: no member
};

// The mirror's member for `key` becomes `value` (scrambled for the API keys; with no keystream
// the old member stays, unreadable without one), or goes away for none (the file is then
// rewritten only if it had one). Fails only when the file could not be rewritten and still
// holds a member that reads as something other than `value`; a file that cannot be written
// but holds nothing for the key is left as it is.
Result<MirrorUndo> mirror_put(App& app, std::string_view key, const std::optional<std::string>& value) {
  std::optional<std::string> member;
  if (value) {
    member = is_scrambled_key(key) ? scramble_mirror_value(*value) : std::optional<std::string>(*value);
    if (!member) return MirrorUndo{};
  }
  auto path = mirror_path(app);
  if (!path) return MirrorUndo{};
  // The lock spans the read and the rewrite. Otherwise two changes to different keys could start
  // from the same map, and the later rewrite would drop the earlier one.
  std::lock_guard lock(mirror_mutex());
  MirrorUndo undo;
  std::error_code ignored;
  undo.file_existed = std::filesystem::exists(*path, ignored);
  MirrorMap members = read_mirror(app);
  auto found = members.find(std::string(key));
  if (found != members.end()) undo.previous = found->second;
  if (member) {
    // The keystream depends only on the machine identifier and the length, so scrambling the same
    // API key again gives the same text and an unchanged key causes no rewrite.
    if (undo.previous && *undo.previous == *member) return MirrorUndo{};
    members[std::string(key)] = *member;
  } else {
    if (!undo.previous) return MirrorUndo{};
    members.erase(found);
  }
  if (auto written = write_mirror_file(app, members); !written) {
    // The old member matters only by what it reads as. Suppose a removal cannot rewrite the file:
    // an old "en" differs from none, so the call fails, while an old blank member already reads as
    // none and the call goes on.
    const std::optional<std::string> stale = undo.previous ? member_value(key, *undo.previous) : std::nullopt;
    if (stale && stale != value)
      return fail("Could not update " + std::string(kMirrorFileName) + ": " + written.error());
    return MirrorUndo{};
  }
  undo.changed = true;
  return undo;
}

// Puts back what mirror_put changed (best effort). A file that did not exist goes away again
// when nothing else has been written into it since.
void mirror_undo(App& app, std::string_view key, const MirrorUndo& undo) {
  if (!undo.changed) return;
  auto path = mirror_path(app);
  if (!path) return;
  std::lock_guard lock(mirror_mutex());
  // The file is read afresh instead of from a saved copy, so changes made to other keys since
  // mirror_put are kept.
  MirrorMap members = read_mirror(app);
  if (undo.previous) {
    members[std::string(key)] = *undo.previous;
  } else {
    members.erase(std::string(key));
  }
  // Both conditions are needed: a file that was there before stays even when empty, and a new one
  // stays if another key has been written into it.
  if (!undo.file_existed && members.empty()) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    return;
  }
  (void)write_mirror_file(app, members);
}

// After the credential store refused a change, the mirror takes its old member back, unless the
// store may still carry the change out: then what it finally holds is reported late.
void undo_unless_it_may_land(App& app, std::string_view key, const MirrorUndo& undo,
                             const platform::CredentialFailure& failure) {
  // After no_answer the mirror keeps the new state. If a timed-out removal put the old member back
  // and the removal then landed, the next read would restore the deleted value into the store.
  if (failure.kind != platform::CredentialFailureKind::no_answer) mirror_undo(app, key, undo);
}

}  // namespace

bool is_scrambled_key(std::string_view key) { return key == "openai_api_key" || key == "groq_api_key"; }

Result<platform::CredentialStore::Entry> credential_entry(App& app, std::string_view key) {
  // Callers use app.services.credentials without a test of their own once this has succeeded, so
  // the null check must stay here.
  if (app.services.credentials == nullptr) {
    return fail("Couldn't access platform secure storage: no credential store is available");
  }
  platform::CredentialStore::Entry entry;
  entry.service = std::string(kIdentifier);
  entry.user = std::string(key);
  entry.target = std::string(key) + "." + std::string(kIdentifier);
  return entry;
}

SettingResult<std::optional<std::string>> get_setting_detailed(App& app, std::string_view key) {
  auto read = read_credential(app, key);
  if (!read) {
    // A store that cannot answer (locked, unreachable, too slow) leaves the mirror to answer;
    // nothing is restored into it. Without a mirror value its failure stands.
    if (platform::store_gave_no_answer(read.error().kind)) {
      // The mirror's value is returned without a sign that the store was silent; callers see an
      // ordinary success.
      if (auto mirrored = mirror_get(app, key)) return mirrored;
    }
    // An error the store did answer with is passed on even if the mirror has a value.
    return store_failure(std::move(read).error());
  }
  std::optional<std::string> stored = std::move(*read);
  // Blank text counts as no value, so a stored "  " also leads to the mirror.
  if (stored && !text::is_blank(*stored)) return stored;

  std::optional<std::string> mirrored = mirror_get(app, key);
  if (!mirrored) return std::optional<std::string>{};

  // The log line names the key but not its value. The result of the restoring write is ignored:
  // the caller gets the mirrored value either way, and if the write failed the next read finds the
  // store empty and tries again.
  append_log(app, "credential store empty for \"" + std::string(key) + "\" — restored from mirror");
  if (auto entry = credential_entry(app, key)) {
    (void)app.services.credentials->write_quietly(*entry, *mirrored);
  }
  return mirrored;
}

SettingResult<void> set_setting_detailed(App& app, std::string_view key, std::string_view value) {
  auto entry = credential_entry(app, key);
  if (!entry) return store_failure(std::move(entry).error());
  // A blank value is accepted here and passed on to the store as given, but it reads back as none.
  auto undo = mirror_put(app, key, std::string(value));
  if (!undo) return std::unexpected(SettingFailure{SettingFailureKind::mirror_unwritable, std::move(undo).error()});
  auto written = app.services.credentials->write(*entry, value);
  if (!written) {
    undo_unless_it_may_land(app, key, *undo, written.error());
    return store_failure(std::move(written).error());
  }
  return {};
}

SettingResult<void> delete_setting_detailed(App& app, std::string_view key) {
  auto entry = credential_entry(app, key);
  if (!entry) return store_failure(std::move(entry).error());
  // Passing none makes mirror_put erase the member; a key without one leaves the file untouched.
  auto undo = mirror_put(app, key, std::nullopt);
  if (!undo) return std::unexpected(SettingFailure{SettingFailureKind::mirror_unwritable, std::move(undo).error()});
  auto removed = app.services.credentials->remove(*entry);
  if (!removed) {
    undo_unless_it_may_land(app, key, *undo, removed.error());
    return store_failure(std::move(removed).error());
  }
  return {};
}

Result<std::optional<std::string>> get_setting(App& app, std::string_view key) {
  return message_only(get_setting_detailed(app, key));
}

Status set_setting(App& app, std::string_view key, std::string_view value) {
  return message_only(set_setting_detailed(app, key, value));
}

Status delete_setting(App& app, std::string_view key) { return message_only(delete_setting_detailed(app, key)); }

void follow_late_store_outcomes(App& app) {
  if (app.services.credentials == nullptr) return;
  // The listener holds a reference to app, so app must outlive its last call.
  app.services.credentials->set_late_outcome_listener(
      [&app](const platform::CredentialStore::Entry& entry,
             const platform::CredentialResult<std::optional<std::string>>& held) {
        if (!held) return;  // the keyring could not be read: the mirror keeps what it has
        const std::optional<std::string>& value = *held;
        // entry.user is the setting's key, as credential_entry filled it in. A blank held value is
        // treated like a removal, in line with how reads see it.
        auto put = mirror_put(app, entry.user, value && !text::is_blank(*value) ? value : std::nullopt);
        // If a timed-out write landed as asked, the mirror already agrees, changed is false and no
        // event goes out. If the store kept its old value instead, the mirror is turned back to it
        // and the pages are told.
        if (put && put->changed) {
          append_log(app, "keyring finished a change of \"" + entry.user + "\" late; settings mirror updated to match");
          emit_event(app, kSettingChangedEvent, entry.user);
        }
      });
}

// Unlike get_setting_detailed, this restores nothing into the store when only the mirror has the
// value.
Result<bool> has_setting(App& app, std::string_view key) {
  auto read = read_credential(app, key);
  if (!read) {
    if (platform::store_gave_no_answer(read.error().kind) && mirror_get(app, key)) return true;
    return fail(std::move(read).error().message);
  }
  const std::optional<std::string>& stored = *read;
  if (stored) return !text::is_blank(*stored);
  return mirror_get(app, key).has_value();
}

std::optional<std::filesystem::path> mirror_path(App& app) {
  if (app.services.paths == nullptr) return std::nullopt;
  auto folder = app.services.paths->data_folder();
  if (!folder) return std::nullopt;
  return *folder / kMirrorFileName;
}

MirrorMap read_mirror(App& app) {
  MirrorMap members;
  auto path = mirror_path(app);
  if (!path) return members;
  auto content = read_whole_file(*path);
  if (!content || !*content) return members;
  // The last argument turns parse exceptions off; malformed text comes back as a discarded value
  // and gives an empty map.
  nlohmann::json parsed = nlohmann::json::parse(**content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return members;
  for (auto& [name, value] : parsed.items()) members[name] = value;
  return members;
}

std::string mirror_text(const MirrorMap& members) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : members) object[name] = value;
  try {
    // Invalid UTF-8 is replaced in the output, where the default handler would throw and lose the
    // whole text.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

void write_mirror(App& app, const MirrorMap& members) { (void)write_mirror_file(app, members); }

std::optional<std::string> mirror_get(App& app, std::string_view key) {
  MirrorMap members = read_mirror(app);
  auto found = members.find(std::string(key));
  if (found == members.end()) return std::nullopt;
  return member_value(key, found->second);
}

std::optional<std::vector<std::uint8_t>> mirror_keystream(std::size_t length) {
  auto id = machine_identifier();
  if (!id) return std::nullopt;
  std::vector<std::uint8_t> stream;
  // The last digest can overshoot the length by up to 31 bytes, so the extra 32 avoids a
  // reallocation.
  stream.reserve(length + 32);
  // Each round adds 32 bytes. A length of 40 takes blocks 0 and 1, giving 64 bytes that are then
  // cut to 40; a length of 0 takes no round.
  for (std::uint64_t block = 0; stream.size() < length; ++block) {
    std::string input = *id;
    // The counter goes in low byte first, so block 1 adds one byte of 1 and seven zero bytes.
    // Changing this layout would make existing scrambled members unreadable.
    for (int i = 0; i < 8; ++i) input += static_cast<char>((block >> (8 * i)) & 0xff);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1) {
      return std::nullopt;
    }
    stream.insert(stream.end(), digest, digest + digest_length);
  }
  stream.resize(length);
  return stream;
}

std::optional<std::string> scramble_mirror_value(std::string_view value) {
  auto stream = mirror_keystream(value.size());
  if (!stream) return std::nullopt;
  std::vector<std::uint8_t> bytes(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // XOR undoes itself: 0x41 with stream byte 0x0f gives 0x4e, and 0x4e with 0x0f gives 0x41
    // again, so unscrambling uses the same stream.
    bytes[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(value[i]) ^ (*stream)[i]);
  }
  return std::string(kMirrorScramblePrefix) + base64_encode(bytes);
}

std::optional<std::string> unscramble_mirror_value(std::string_view member) {
  // An API key stored as plain text, without the prefix, reads as none.
  if (!member.starts_with(kMirrorScramblePrefix)) return std::nullopt;
  auto bytes = base64_decode(member.substr(kMirrorScramblePrefix.size()));
  if (!bytes) return std::nullopt;
  auto stream = mirror_keystream(bytes->size());
  if (!stream) return std::nullopt;
  std::string value(bytes->size(), '\0');
  for (std::size_t i = 0; i < bytes->size(); ++i) value[i] = static_cast<char>((*bytes)[i] ^ (*stream)[i]);
  // A mirror copied from another machine is unscrambled with a different stream and yields
  // unrelated bytes, which this test usually rejects.
  if (!text::is_valid_utf8(value) || text::is_blank(value)) return std::nullopt;
  return value;
}

}  // namespace brindlex
