#pragma once
// The model availability check: 20 s after start and then daily, each provider with a key is
// asked for its model list, and the model choice follows what it still offers.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_core/app.h"

namespace brindlex {

struct StartupHooks;

// The string "id" values of the elements of a "data" array, in order; other elements skipped.
std::vector<std::string> collect_model_ids(const nlohmann::json& elements);

// One pass over OpenAI then Groq (blocking; runs on the blocking pool).
void run_model_check_pass(App& app);

// Arms the check on app.services.runtime: a pass after 20 s, then one every 86,400 s, for the
// life of the process. Returns at once.
void model_health_task(App& app);

// What the set-up step calls: starts model_health_task and keeps no handle to it.
void spawn_model_check(App& app);

// Plugs spawn_model_check into the set-up step.
void install_model_check_startup(StartupHooks& hooks);

}  // namespace brindlex
