/*
 * Finds API keys, classifies error replies, and keeps two maps that steer later requests: recent
 * failures and the model index in use. A failed request passes through classify_provider_error and
 * mark_provider_failure, and a successful one clears its entry. The cooling-off and worst-failure
 * checks then weigh those entries by age and class. When a model is switched off, advance_model
 * moves the index and current_model turns it into the name for the next attempt. Both maps use the
 * same key, made by map_key, and each is reached under its own mutex.
 */
#include "dictation/provider_health.h"

#include <chrono>
#include <cstdlib>
#include <expected>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app_core/settings_store.h"
#include "common/unicode_text.h"
#include "dictation/dictation_state.h"
#include "dictation/provider_endpoints.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace brindlex {

namespace {

// Entries are told apart by display name, so two providers sharing a name would share their
// failures and model indexes.
std::pair<std::string, ServiceKind> map_key(Provider provider, ServiceKind kind) {
  return {std::string(provider_display_name(provider)), kind};
}

// The subtraction is unsigned and would wrap if the clock had been set back. An entry at 1000 read
// at 990 therefore has age 0, not a huge one.
std::uint64_t age_of(const FailureEntry& entry, std::uint64_t now) { return now > entry.at ? now - entry.at : 0; }

// Ranks the classes for worst_provider_failure. The order is not that of the enum's values:
// unavailable is 3 there but ranks only 1 here, below out_of_credit and key_rejected, so comparing
// the enum directly would give other results.
int severity(FailureClass failure) {
  switch (failure) {
    case FailureClass::rate_limited:
      return 0;
    case FailureClass::unavailable:
      return 1;
    case FailureClass::out_of_credit:
      return 2;
    case FailureClass::key_rejected:
      return 3;
  }
  return 0;
}

// An environment set on the app replaces the process's own entirely: a name it lacks is not looked
// up again with getenv. The name is copied into a string because getenv needs a terminating null,
// which a string_view does not promise.
std::optional<std::string> read_environment(App& app, std::string_view name) {
  if (app.services.environment != nullptr) return app.services.environment->get(name);
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A key lookup's failure; `unknown` when the store said nothing about the key (locked,
// unreachable, too slow) and no other source had one.
struct KeyLookupFailure {
  bool unknown = false;
  std::string message;
};

// Asks the settings store first and the environment second. Only a store that has no key, or that
// did not answer, lets the lookup go on to the environment; a stored key that is malformed ends it
// with an error.
std::expected<std::string, KeyLookupFailure> lookup_key(App& app, Provider provider) {
  auto stored = get_setting_detailed(app, api_key_setting(provider));
  std::optional<KeyLookupFailure> unknown;
  if (!stored) {
    // A store that said nothing about the key is as good as one without it: the environment's
    // key serves (as it does for a locked keyring that holds no item for it).
    if (stored.error().kind != SettingFailureKind::store_unanswered) {
      // Any other store error ends the lookup here, so the environment variable cannot hide it.
      return std::unexpected(KeyLookupFailure{false, std::move(stored.error().message)});
    }
    unknown = KeyLookupFailure{true, std::move(stored.error().message)};
  } else if (stored->has_value()) {
    // A key that cannot stand in a header is never sent (save_api_key refuses such keys).
    if (!is_valid_api_key_text(**stored)) {
      return std::unexpected(KeyLookupFailure{
          false, "The " + std::string(provider_display_name(provider)) +
                     " API key contains characters an API key cannot have — save it again in AI & API."});
    }
    return std::move(**stored);
  }
  // Every later exit that finds no usable key returns this same failure, so an unanswered store
  // keeps its own message and its unknown flag for resolve_provider.
  const KeyLookupFailure missing = unknown.value_or(
      KeyLookupFailure{false, "Add your " + std::string(provider_display_name(provider)) + " API key in AI & API."});
  // Groq has no environment variable to fall back on.
  if (provider == Provider::groq) return std::unexpected(missing);
  auto variable = read_environment(app, "OPENAI_API_KEY");
  if (!variable || !text::is_valid_utf8(*variable)) return std::unexpected(missing);
  std::string trimmed(text::trim(*variable));
  // A variable holding only white space counts as not set.
  if (trimmed.empty() || !is_valid_api_key_text(trimmed)) return std::unexpected(missing);
  return trimmed;
}

// The class a rate-limit reply names in its error object's "code" (else "type"); none when it
// names neither of the two the services document. Their per-minute limits link to a billing page,
// so the message text cannot tell a limit from an empty account.
std::optional<FailureClass> named_limit_class(std::string_view body) {
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so ends in the check below.
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto error = document.find("error");
  if (error == document.end() || !error->is_object()) return std::nullopt;
  // A "code" that is missing, null or an unlisted name does not settle the matter; "type" is still
  // read. For example, a null code with type "insufficient_quota" gives out_of_credit.
  for (const char* field : {"code", "type"}) {
    const auto value = error->find(field);
    if (value == error->end() || !value->is_string()) continue;
    const auto& name = value->get_ref<const std::string&>();
    if (name == "insufficient_quota") return FailureClass::out_of_credit;
    if (name == "rate_limit_exceeded") return FailureClass::rate_limited;
  }
  return std::nullopt;
}

}  // namespace

std::string_view service_kind_text(ServiceKind kind) {
  return kind == ServiceKind::transcribe ? "Transcribe" : "Format";
}

std::span<const std::string_view> model_list(Provider provider, ServiceKind kind) {
  if (kind == ServiceKind::transcribe) {
    return provider == Provider::groq ? std::span<const std::string_view>(kGroqTranscribeModels)
                                      : std::span<const std::string_view>(kOpenAiTranscribeModels);
  }
  return provider == Provider::groq ? std::span<const std::string_view>(kGroqFormatModels)
                                    : std::span<const std::string_view>(kOpenAiFormatModels);
}

std::uint64_t unix_seconds_now(App& app) {
  const auto now = app.services.clock != nullptr ? app.services.clock->system_now() : std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A negative count cast to unsigned would become an enormous time and make every entry look
  // ancient.
  if (millis < 0) return 0;
  return static_cast<std::uint64_t>(millis / 1000);
}

Result<std::string> get_api_key(App& app, Provider provider) {
  auto key = lookup_key(app, provider);
  if (!key) return fail(std::move(key.error().message));
  return std::move(*key);
}

// Tries both providers before reporting anything, so a failure of the active one stays silent when
// the other has a key.
Result<ProviderKey> resolve_provider(App& app) {
  const Provider first = get_provider(app);
  auto first_key = lookup_key(app, first);
  if (first_key) return ProviderKey{first, std::move(*first_key)};
  const Provider second = other_provider(first);
  auto second_key = lookup_key(app, second);
  if (second_key) return ProviderKey{second, std::move(*second_key)};
  // Telling the user to add a key would be false while the keyring keeps what it holds to itself.
  for (const auto* failure : {&first_key.error(), &second_key.error()}) {
    // The active provider's failure is looked at first, so its message wins when both are unknown.
    if (failure->unknown) return fail("Could not read the API keys: " + failure->message);
  }
  return fail("Add an OpenAI or Groq API key in AI & API.");
}

// Goes from the firmest evidence to the weakest: the status, then the named code of a 429, then
// words in the body. A 429 coded "rate_limit_exceeded" stays a rate limit even if its text
// mentions billing.
std::optional<FailureClass> classify_provider_error(std::uint16_t status, std::string_view body) {
  if (status == 401) return FailureClass::key_rejected;
  if (status == 402) return FailureClass::out_of_credit;
  if (status == 404) return FailureClass::unavailable;
  if (status == 429) {
    if (auto named = named_limit_class(body)) return named;
  }
  const std::string lowered = text::ascii_lower(body);
  // This holds for any status not settled above, so a 400 whose body says "decommissioned" also
  // counts as a switched-off model.
  if (lowered.find("decommissioned") != std::string::npos) return FailureClass::unavailable;
  if (status != 429) return std::nullopt;
  // Only a 429 that named no known code gets this far; one without any of these words is taken as
  // a plain rate limit.
  for (std::string_view words : {"insufficient_quota", "billing", "exceeded your current quota"}) {
    if (lowered.find(words) != std::string::npos) return FailureClass::out_of_credit;
  }
  return FailureClass::rate_limited;
}

void mark_provider_failure(App& app, Provider provider, ServiceKind kind, FailureClass failure) {
  // The time is read before the lock is taken, which keeps the hold short. A repeated failure
  // replaces the entry, so its age starts again from zero.
  const FailureEntry entry{failure, unix_seconds_now(app)};
  auto& book = dictation_state(app).provider_health;
  std::lock_guard lock(book.mutex);
  book.entries[map_key(provider, kind)] = entry;
}

void clear_provider_failure(App& app, Provider provider, ServiceKind kind) {
  auto& book = dictation_state(app).provider_health;
  std::lock_guard lock(book.mutex);
  book.entries.erase(map_key(provider, kind));
}

bool provider_cooling_off(App& app, Provider provider) {
  std::optional<FailureEntry> entry;
  {
    // The entry is copied out so that the lock is released before the clock is read.
    auto& book = dictation_state(app).provider_health;
    std::lock_guard lock(book.mutex);
    auto it = book.entries.find(map_key(provider, ServiceKind::format));
    if (it != book.entries.end()) entry = it->second;
  }
  // A rejected key does not cool off, since waiting would not change it.
  if (!entry || entry->failure == FailureClass::key_rejected) return false;
  // Seconds: 90 for a rate limit, 1800 for an empty account or a missing model. A rate limit
  // marked at 1000 still holds at 1089 and has ended at 1090.
  const std::uint64_t window = entry->failure == FailureClass::rate_limited ? 90 : 1800;
  const auto now = app.services.clock != nullptr ? app.services.clock->system_now() : std::chrono::system_clock::now();
  // No age can be told from a clock before 1970, so the entry counts as fresh.
  if (now.time_since_epoch().count() < 0) return true;
  return age_of(*entry, unix_seconds_now(app)) < window;
}

std::optional<FailureClass> worst_provider_failure(const ProviderHealthMap& health, Provider provider,
                                                   std::uint64_t now) {
  std::optional<FailureClass> worst;
  for (ServiceKind kind : {ServiceKind::transcribe, ServiceKind::format}) {
    auto it = health.find(map_key(provider, kind));
    if (it == health.end()) continue;
    const FailureEntry& entry = it->second;
    // Only rate limits expire here, once older than an hour; the other classes count until a
    // success clears them or another failure replaces them.
    if (entry.failure == FailureClass::rate_limited && age_of(entry, now) > 3600) continue;
    if (!worst || severity(entry.failure) > severity(*worst)) worst = entry.failure;
  }
  return worst;
}

ProviderHealthMap copy_provider_health(App& app) {
  auto& book = dictation_state(app).provider_health;
  std::lock_guard lock(book.mutex);
  return book.entries;
}

std::size_t model_index(App& app, Provider provider, ServiceKind kind) {
  auto& book = dictation_state(app).model_choice;
  std::lock_guard lock(book.mutex);
  auto it = book.indexes.find(map_key(provider, kind));
  // No entry means the provider is still on its preferred model.
  return it == book.indexes.end() ? 0 : it->second;
}

// Returns false on the last model and leaves the index there: a format list of three goes 0, 1, 2
// and then stops. Because reading and storing are separate holds, two threads that both read 0
// both store 1, which is one step rather than two.
bool advance_model(App& app, Provider provider, ServiceKind kind) {
  const std::size_t index = model_index(app, provider, kind);  // one hold of the lock to read …
  if (index + 1 >= model_list(provider, kind).size()) return false;
  set_model_index(app, provider, kind, index + 1);  // … and another to store
  return true;
}

void set_model_index(App& app, Provider provider, ServiceKind kind, std::size_t index) {
  auto& book = dictation_state(app).model_choice;
  std::lock_guard lock(book.mutex);
  // The index is stored without a range check, so callers must keep it within model_list.
  book.indexes[map_key(provider, kind)] = index;
}

std::string current_model(App& app, Provider provider, ServiceKind kind) {
  const std::size_t index = model_index(app, provider, kind);
  // Both format lists hold three names, so 2 is the last valid index; changing a list's length
  // means changing this cap.
  if (kind == ServiceKind::format) return std::string(model_list(provider, kind)[std::min<std::size_t>(index, 2)]);
  // The names here repeat the transcribe lists in the header and must be kept in step with them.
  if (provider == Provider::openai) return std::string(index == 0 ? "gpt-transcribe" : "whisper-1");
  if (index == 0) return groq_stt_model(app);
  return "whisper-large-v3-turbo";
}

}  // namespace brindlex
