#include "app_core/settings_store.h"

#include <openssl/evp.h>

#include <mutex>

#include "app_core/atomic_file.h"
#include "app_core/log_file.h"
#include "app_core/machine_identifier.h"
#include "app_core/status_events.h"
#include "common/unicode_text.h"
#include "embedded_config/base64.h"
#include "embedded_config/identity.h"
#include "platform/paths.h"

namespace brindlex {
namespace {

// Serialises read–change–write of the mirror file within the process.
std::mutex& mirror_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::optional<std::string>> read_credential(App& app, std::string_view key) {
  BRINDLEX_TRY(auto entry, credential_entry(app, key));
  return app.services.credentials->read(entry);
}

// The mirror's member for `key` becomes `value` (scrambled for the API keys; with no keystream
// the old member stays), or goes away for none (the file is then rewritten only if it had one).
// True when the member changed.
bool mirror_put(App& app, std::string_view key, const std::optional<std::string>& value) {
  std::optional<std::string> member;
  if (value) {
    member = is_scrambled_key(key) ? scramble_mirror_value(*value) : std::optional<std::string>(*value);
    if (!member) return false;
  }
  std::lock_guard lock(mirror_mutex());
  MirrorMap members = read_mirror(app);
  auto found = members.find(std::string(key));
  bool changed = true;
  if (member) {
    changed = found == members.end() || found->second != *member;
    members[std::string(key)] = *member;
  } else {
    if (found == members.end()) return false;
    members.erase(found);
  }
  write_mirror(app, members);
  return changed;
}

}  // namespace

bool is_scrambled_key(std::string_view key) { return key == "openai_api_key" || key == "groq_api_key"; }

Result<platform::CredentialStore::Entry> credential_entry(App& app, std::string_view key) {
  if (app.services.credentials == nullptr) {
    return fail("Couldn't access platform secure storage: no credential store is available");
  }
  platform::CredentialStore::Entry entry;
  entry.service = std::string(kIdentifier);
  entry.user = std::string(key);
  entry.target = std::string(key) + "." + std::string(kIdentifier);
  return entry;
}

Result<std::optional<std::string>> get_setting(App& app, std::string_view key) {
  auto read = read_credential(app, key);
  if (!read) {
    // A store that cannot answer (locked, unreachable, too slow) leaves the mirror to answer;
    // nothing is restored into it. Without a mirror value its failure stands.
    if (platform::is_unanswered_failure(read.error())) {
      if (auto mirrored = mirror_get(app, key)) return mirrored;
    }
    return std::unexpected(std::move(read).error());
  }
  std::optional<std::string> stored = std::move(*read);
  if (stored && !text::is_blank(*stored)) return stored;

  std::optional<std::string> mirrored = mirror_get(app, key);
  if (!mirrored) return std::optional<std::string>{};

  append_log(app, "credential store empty for \"" + std::string(key) + "\" — restored from mirror");
  if (auto entry = credential_entry(app, key)) {
    (void)app.services.credentials->write_quietly(*entry, *mirrored);
  }
  return mirrored;
}

Status set_setting(App& app, std::string_view key, std::string_view value) {
  BRINDLEX_TRY(auto entry, credential_entry(app, key));
  BRINDLEX_TRY_VOID(app.services.credentials->write(entry, value));
  (void)mirror_put(app, key, std::string(value));
  return {};
}

Status delete_setting(App& app, std::string_view key) {
  BRINDLEX_TRY(auto entry, credential_entry(app, key));
  BRINDLEX_TRY_VOID(app.services.credentials->remove(entry));
  (void)mirror_put(app, key, std::nullopt);
  return {};
}

void follow_late_store_outcomes(App& app) {
  if (app.services.credentials == nullptr) return;
  app.services.credentials->set_late_outcome_listener(
      [&app](const platform::CredentialStore::Entry& entry, const Result<std::optional<std::string>>& held) {
        if (!held) return;  // the keyring could not be read: the mirror keeps what it has
        const std::optional<std::string>& value = *held;
        if (mirror_put(app, entry.user, value && !text::is_blank(*value) ? value : std::nullopt)) {
          append_log(app, "keyring finished a change of \"" + entry.user + "\" late; settings mirror updated to match");
          emit_event(app, kSettingChangedEvent, entry.user);
        }
      });
}

Result<bool> has_setting(App& app, std::string_view key) {
  auto read = read_credential(app, key);
  if (!read) {
    if (platform::is_unanswered_failure(read.error()) && mirror_get(app, key)) return true;
    return std::unexpected(std::move(read).error());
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
  nlohmann::json parsed = nlohmann::json::parse(**content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return members;
  for (auto& [name, value] : parsed.items()) members[name] = value;
  return members;
}

std::string mirror_text(const MirrorMap& members) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : members) object[name] = value;
  try {
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

void write_mirror(App& app, const MirrorMap& members) {
  auto path = mirror_path(app);
  if (!path) return;
  (void)ensure_private_folder(path->parent_path());
  (void)write_file_atomically(*path, mirror_text(members));
}

std::optional<std::string> mirror_get(App& app, std::string_view key) {
  MirrorMap members = read_mirror(app);
  auto found = members.find(std::string(key));
  if (found == members.end() || !found->second.is_string()) return std::nullopt;
  const std::string& member = found->second.get_ref<const std::string&>();
  if (is_scrambled_key(key)) return unscramble_mirror_value(member);
  if (text::is_blank(member)) return std::nullopt;
  return member;
}

std::optional<std::vector<std::uint8_t>> mirror_keystream(std::size_t length) {
  auto id = machine_identifier();
  if (!id) return std::nullopt;
  std::vector<std::uint8_t> stream;
  stream.reserve(length + 32);
  for (std::uint64_t block = 0; stream.size() < length; ++block) {
    std::string input = *id;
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
    bytes[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(value[i]) ^ (*stream)[i]);
  }
  return std::string(kMirrorScramblePrefix) + base64_encode(bytes);
}

std::optional<std::string> unscramble_mirror_value(std::string_view member) {
  if (!member.starts_with(kMirrorScramblePrefix)) return std::nullopt;
  auto bytes = base64_decode(member.substr(kMirrorScramblePrefix.size()));
  if (!bytes) return std::nullopt;
  auto stream = mirror_keystream(bytes->size());
  if (!stream) return std::nullopt;
  std::string value(bytes->size(), '\0');
  for (std::size_t i = 0; i < bytes->size(); ++i) value[i] = static_cast<char>((*bytes)[i] ^ (*stream)[i]);
  if (!text::is_valid_utf8(value) || text::is_blank(value)) return std::nullopt;
  return value;
}

}  // namespace brindlex
