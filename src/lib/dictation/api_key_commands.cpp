/*
 * Stores, removes and masks the providers' keys, stores the provider choice, and words the
 * provider-health note. The command handlers turn named arguments into calls of the plain
 * functions, which go to the settings store and report a write failure in the command's own words.
 * The health note works from one copy of the recorded failures: the active provider's worst
 * failure selects the text, and the other provider's key and failures decide whether a working
 * backup is mentioned. No state is kept here between calls.
 */
#include "dictation/api_key_commands.h"

#include "app_core/command_table.h"
#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "common/unicode_text.h"
#include "dictation/provider_endpoints.h"
#include "dictation/provider_health.h"

namespace brindlex {

namespace {

// Any name that is_groq does not accept counts as OpenAI, so an unknown provider is not an error:
// saving, clearing or choosing with one acts on OpenAI.
Provider provider_argument(const std::string& provider) {
  return is_groq(provider) ? Provider::groq : Provider::openai;
}

// Each phrase must read on after "your backup ... key is". There is no default label, so a
// compiler can warn when a new failure class is left out; the return after the switch covers a
// value outside the listed ones.
std::string_view status_word(FailureClass failure) {
  switch (failure) {
    case FailureClass::rate_limited:
      return "being rate-limited";
    case FailureClass::out_of_credit:
      return "out of credit";
    case FailureClass::key_rejected:
      return "not accepted";
    case FailureClass::unavailable:
      return "not responding";
  }
  return "";
}

std::string out_of_credit_phrase(Provider provider) {
  return provider == Provider::groq ? "free allowance looks used up for now" : "account looks out of credit";
}

// Ends without a full stop, because get_api_health adds one after the console address.
std::string out_of_credit_advice(Provider provider) {
  const std::string console(provider_console_address(provider));
  return provider == Provider::groq ? "It refills on Groq's schedule — details at " + console : "Top up at " + console;
}

// A store failure as the command's own message; a mirror that could not be made to agree is
// named as it is (the keychain was not the trouble, and nothing was changed).
Status command_failure(const SettingResult<void>& result, std::string_view message) {
  if (result) return {};
  if (result.error().kind == SettingFailureKind::mirror_unwritable) return fail(result.error().message);
  return fail(std::string(message));
}

// A failed read counts as not stored.
bool stored(App& app, Provider provider) {
  auto has = has_setting(app, api_key_setting(provider));
  return has && *has;
}

// A key a dictation would use: a saved one, or for OpenAI the environment's.
bool usable_key(App& app, Provider provider) { return get_api_key(app, provider).has_value(); }

}  // namespace

std::optional<std::string> mask_api_key(App& app, std::string_view key_setting) {
  auto value = get_setting(app, key_setting);
  if (!value || !value->has_value()) return std::nullopt;
  // Decoded so that length and cuts count characters, not bytes; a cut can then not split a
  // multi-byte sequence.
  const std::u32string chars = text::decode(**value);
  // The masked form shows eight characters, so this limit keeps at least four hidden:
  // "abcdefghijkl" (12) becomes "abcd…ijkl", while 11 characters would hide only three and give
  // "saved".
  if (chars.size() <= 11) return std::string("saved");
  std::u32string masked = chars.substr(0, 4);
  masked += U'\u2026';
  masked += chars.substr(chars.size() - 4);
  return text::encode(masked);
}

// Trimming comes first, so a line break pasted after the key is dropped and a key of white space
// alone is refused as empty. The check and the store both use the trimmed text.
Status save_api_key(App& app, const std::string& provider, const std::string& key) {
  const std::string trimmed(text::trim(key));
  if (trimmed.empty()) return fail("API key is empty");
  // A key travels in a request header: anything but visible ASCII would be refused or mangled
  // there, and no provider issues such keys.
  if (!is_valid_api_key_text(trimmed)) {
    return fail("API key may only contain visible ASCII characters (letters, digits and symbols, no spaces)");
  }
  return command_failure(set_setting_detailed(app, api_key_setting(provider_argument(provider)), trimmed),
                         "Could not save API key to the system keychain.");
}

Status clear_api_key(App& app, const std::string& provider) {
  return command_failure(delete_setting_detailed(app, api_key_setting(provider_argument(provider))),
                         "Could not remove API key from the system keychain.");
}

// Stores the text provider_text gives for the resolved provider, not the argument as it was
// spelled.
Status set_provider(App& app, const std::string& provider) {
  return command_failure(
      set_setting_detailed(app, setting_keys::active_provider, provider_text(provider_argument(provider))),
      "Could not save the provider choice.");
}

// Each flag and its mask come from separate reads, and a failed read gives false or no mask
// instead of failing the command.
records::ApiKeyStatus api_key_status(App& app) {
  records::ApiKeyStatus status;
  status.active = std::string(provider_text(get_provider(app)));
  status.openai_set = stored(app, Provider::openai);
  status.groq_set = stored(app, Provider::groq);
  status.openai_masked = mask_api_key(app, setting_keys::openai_api_key);
  status.groq_masked = mask_api_key(app, setting_keys::groq_api_key);
  return status;
}

// Sets at most one of summary and banner. Both stay unset when the active provider has no current
// failure and the other one has no usable key or no failure either.
Result<records::ApiHealth> get_api_health(App& app) {
  // One clock reading serves both lookups, so the two providers are judged at the same moment.
  const std::uint64_t now = unix_seconds_now(app);
  const ProviderHealthMap health = copy_provider_health(app);  // the lock is held only for the copy
  const Provider a = get_provider(app);
  const Provider b = other_provider(a);
  const auto worst_a = worst_provider_failure(health, a, now);
  const auto worst_b = worst_provider_failure(health, b, now);
  // Asks for a usable key, not a saved one, so an OpenAI key from the environment counts as a
  // backup too.
  const bool b_stored = usable_key(app, b);
  // A failure of any class rules the backup out, so the texts below do not claim that dictation
  // runs on a key that is itself failing.
  const bool b_ok = b_stored && !worst_b;
  const std::string name_a(provider_display_name(a));
  const std::string name_b(provider_display_name(b));
  const std::string console_a(provider_console_address(a));

  records::ApiHealth reply;
  if (!worst_a) {
    if (b_stored && worst_b) {
      reply.summary = "Heads-up: your backup " + name_b + " key is " + std::string(status_word(*worst_b)) +
                      ". Dictation is fine on " + name_a + " — but the safety net is down. Details at " +
                      std::string(provider_console_address(b)) + ".";
    }
    return reply;
  }
  // A rate limit goes into the summary; the other three classes go into the banner.
  switch (*worst_a) {
    case FailureClass::rate_limited:
      if (b_ok) {
        reply.summary = name_a + " is rate-limiting your key right now — dictation is running on your " + name_b +
                        " key instead. Details at " + console_a + ".";
      } else {
        reply.summary = name_a + " is rate-limiting your key right now — add a " + name_b +
                        " key in AI & API as a backup, or check " + console_a + ".";
      }
      break;
    case FailureClass::out_of_credit:
      if (b_ok) {
        reply.banner = "Your " + name_a + " " + out_of_credit_phrase(a) + " — dictation is running on your " + name_b +
                       " key. " + out_of_credit_advice(a) + ".";
      } else {
        reply.banner = "Your " + name_a + " " + out_of_credit_phrase(a) +
                       ", and there is no working backup key — dictation may stop. " + out_of_credit_advice(a) + ".";
      }
      break;
    case FailureClass::key_rejected:
      // The text does not depend on b_ok: a refused key has to be checked whether or not a backup
      // works.
      reply.banner = "Your " + name_a + " key was not accepted — check it in AI & API.";
      break;
    case FailureClass::unavailable:
      if (b_ok) {
        reply.banner =
            "Dictation is running on your " + name_b + " key — " + name_a + " is not responding. Nothing to do.";
      } else {
        reply.banner = name_a + " is not responding right now. Add a " + name_b +
                       " key in AI & API so dictation always has a second route.";
      }
      break;
  }
  return reply;
}

// The names in an argument list are the ones its handler passes to args.text, so the two must
// change together. Commands with nothing to return answer null on success; a failure leaves
// earlier, through the TRY macro.
void register_provider_commands(CommandTable& table) {
  table.add_worker("save_api_key", {{"provider", ArgKind::Text}, {"key", ArgKind::Text}},
                   [](App& app, const CommandArgs& args) -> Result<CommandValue> {
                     BRINDLEX_TRY_VOID(save_api_key(app, args.text("provider"), args.text("key")));
                     return CommandValue(nullptr);
                   });
  table.add_worker("clear_api_key", {{"provider", ArgKind::Text}},
                   [](App& app, const CommandArgs& args) -> Result<CommandValue> {
                     BRINDLEX_TRY_VOID(clear_api_key(app, args.text("provider")));
                     return CommandValue(nullptr);
                   });
  table.add_worker("set_provider", {{"provider", ArgKind::Text}},
                   [](App& app, const CommandArgs& args) -> Result<CommandValue> {
                     BRINDLEX_TRY_VOID(set_provider(app, args.text("provider")));
                     return CommandValue(nullptr);
                   });
  table.add_worker("api_key_status", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    return records::to_json_value(api_key_status(app));
  });
  table.add_worker("get_api_health", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    BRINDLEX_TRY(auto health, get_api_health(app));
    return records::to_json_value(health);
  });
}

}  // namespace brindlex
