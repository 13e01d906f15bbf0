#pragma once
// What the dictation engine remembers about its providers while it runs: API keys, the provider
// a dictation starts on, recent classified failures (the health map), and which model of each
// provider's preference list is in use (the model choice map).
//
// Both maps belong to the app (DictationState), each behind its own mutex, held only for one
// lookup, update or copy — never across a network request and never both at once. All functions
// may be called from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app_core/app.h"
#include "app_core/setting_keys.h"
#include "common/result.h"

namespace brindlex {

enum class ServiceKind : std::uint8_t { transcribe = 0, format = 1 };

// "Transcribe" or "Format" (log lines).
std::string_view service_kind_text(ServiceKind kind);

enum class FailureClass : std::uint8_t { rate_limited = 0, out_of_credit = 1, key_rejected = 2, unavailable = 3 };

// The fixed part of every message about a model the provider has switched off.
inline constexpr std::string_view kModelOffReason = "the provider has switched off the model Brindlex asked for";

inline constexpr std::array<std::string_view, 2> kOpenAiTranscribeModels = {"gpt-transcribe", "whisper-1"};
inline constexpr std::array<std::string_view, 2> kGroqTranscribeModels = {"whisper-large-v3", "whisper-large-v3-turbo"};
inline constexpr std::array<std::string_view, 3> kOpenAiFormatModels = {"gpt-4o-mini", "gpt-4.1-mini", "gpt-5-mini"};
inline constexpr std::array<std::string_view, 3> kGroqFormatModels = {"openai/gpt-oss-120b", "openai/gpt-oss-20b",
                                                                      "qwen/qwen3.8-27b"};

// The provider's preference list for a kind, most preferred first.
std::span<const std::string_view> model_list(Provider provider, ServiceKind kind);

struct FailureEntry {
  FailureClass failure;
  std::uint64_t at;  // whole seconds since 1970
  bool operator==(const FailureEntry&) const = default;
};

// Keyed by (provider display name, kind).
using ProviderHealthMap = std::map<std::pair<std::string, ServiceKind>, FailureEntry>;

struct ProviderKey {
  Provider provider;
  std::string key;
};

// Whole seconds since 1970 by the application's clock (the system clock when none is set);
// 0 when the clock reads earlier than 1970.
std::uint64_t unix_seconds_now(App& app);

// The stored key of the provider; for OpenAI the environment variable OPENAI_API_KEY (trimmed)
// while none is stored or the store says nothing about it (locked, unreachable, too slow).
// Fails with "Add your {} API key in AI & API." or the store's message.
Result<std::string> get_api_key(App& app, Provider provider);

// The active provider with its key, else the other provider with its key, else
// "Add an OpenAI or Groq API key in AI & API.", or, when the store said nothing about a key,
// "Could not read the API keys: " and the store's message.
Result<ProviderKey> resolve_provider(App& app);

std::optional<FailureClass> classify_provider_error(std::uint16_t status, std::string_view body);

void mark_provider_failure(App& app, Provider provider, ServiceKind kind, FailureClass failure);
void clear_provider_failure(App& app, Provider provider, ServiceKind kind);

// Whether the provider's Format entry says cleanup should not start on it now.
bool provider_cooling_off(App& app, Provider provider);

// The counting failure of highest severity on a copy of the map.
std::optional<FailureClass> worst_provider_failure(const ProviderHealthMap& health, Provider provider,
                                                   std::uint64_t now);

// A copy of the health map, taken under its lock.
ProviderHealthMap copy_provider_health(App& app);

std::size_t model_index(App& app, Provider provider, ServiceKind kind);
bool advance_model(App& app, Provider provider, ServiceKind kind);
void set_model_index(App& app, Provider provider, ServiceKind kind, std::size_t index);

// The model name a request of this kind sends now (Groq's first speech model follows the Groq
// engine setting).
std::string current_model(App& app, Provider provider, ServiceKind kind);

}  // namespace brindlex
