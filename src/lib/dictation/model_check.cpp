/*
 * Keeps the chosen model of each provider in step with what that provider lists. A timer hands
 * each pass to the blocking pool, where the provider's list is fetched once and compared with the
 * known models for transcription and for formatting separately. The outcome is a model index or a
 * failure mark on the App. A provider with no key or no usable reply keeps its present state.
 */
#include "dictation/model_check.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "app_core/log_file.h"
#include "app_core/shared_http_client.h"
#include "app_core/startup.h"
#include "dictation/provider_endpoints.h"
#include "dictation/provider_health.h"
#include "platform/runtime.h"

namespace brindlex {

namespace {

constexpr std::chrono::seconds kFirstCheckDelay{20};
constexpr std::chrono::seconds kCheckInterval{86'400};

// The offered model ids, or none when the provider is to be skipped this pass.
std::optional<std::vector<std::string>> offered_models(App& app, Provider provider, const std::string& key) {
  auto request = authorized_request(provider, "GET", model_list_url(provider), key);
  if (!request) return std::nullopt;
  auto reply = shared_http_client(app).perform(*request);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  // The last argument turns parse exceptions off, so a broken body gives a discarded value instead
  // of ending the pass.
  auto document = nlohmann::json::parse(reply->body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto data = document.find("data");
  if (data == document.end() || !data->is_array()) return std::nullopt;
  auto ids = collect_model_ids(*data);
  // An empty list counts as no answer; otherwise both services would be marked unavailable.
  if (ids.empty()) return std::nullopt;
  return ids;
}

void check_provider(App& app, Provider provider) {
  auto key = get_api_key(app, provider);
  if (!key) return;
  auto offered = offered_models(app, provider, *key);
  if (!offered) return;
  const std::string name(provider_display_name(provider));
  for (ServiceKind kind : {ServiceKind::transcribe, ServiceKind::format}) {
    const auto models = model_list(provider, kind);
    std::optional<std::size_t> found;
    // The order of the known models decides, not the provider's: with A, B, C known and C, B
    // offered, the result is index 1, B.
    for (std::size_t i = 0; i < models.size() && !found; ++i) {
      if (std::find(offered->begin(), offered->end(), models[i]) != offered->end()) found = i;
    }
    if (!found) {
      append_log(app,
                 name + " no longer offers any model Brindlex can use for " + std::string(service_kind_text(kind)));
      mark_provider_failure(app, provider, kind, FailureClass::unavailable);
      continue;
    }
    if (*found > 0) {
      append_log(
          app, name + " has retired " + std::string(models[0]) + "; using " + std::string(models[*found]) + " instead");
    }
    // Set for index 0 too, so a first choice that is offered again is taken up again.
    set_model_index(app, provider, kind, *found);
    clear_provider_failure(app, provider, kind);
  }
}

void schedule_pass(App& app, std::chrono::milliseconds delay) {
  platform::Runtime* runtime = app.services.runtime;
  if (runtime == nullptr) return;
  runtime->after(delay, [&app, runtime] {
    // The pass waits on HTTP replies, so the timer callback only passes it on.
    runtime->spawn_blocking([&app] {
      try {
        run_model_check_pass(app);
      } catch (const std::exception&) {
        // A pass that cannot run (no HTTP client) changes nothing; the next one tries again.
      }
      // Armed after the pass has ended, even by an exception, so passes started here never overlap
      // and the interval counts from the end of the last one.
      schedule_pass(app, kCheckInterval);
    });
  });
}

}  // namespace

std::vector<std::string> collect_model_ids(const nlohmann::json& elements) {
  std::vector<std::string> ids;
  if (!elements.is_array()) return ids;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

void run_model_check_pass(App& app) {
  // The providers run in turn, so an exception from the first skips the second until the next
  // pass.
  check_provider(app, Provider::openai);
  check_provider(app, Provider::groq);
}

void model_health_task(App& app) { schedule_pass(app, kFirstCheckDelay); }

void spawn_model_check(App& app) { model_health_task(app); }

void install_model_check_startup(StartupHooks& hooks) {
  hooks.spawn_model_check = [](App& app) { spawn_model_check(app); };
}

}  // namespace brindlex
