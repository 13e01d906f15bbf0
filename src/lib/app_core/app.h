#pragma once
// The application handle: what every command, task and thread carries. It gives access to the
// platform services and the one shared state; it lives from start-up until the process ends.
#include <memory>
#include <string_view>

#include "app_core/app_state.h"
#include "common/identity.h"
#include "platform/services.h"

namespace brindlex {

// The dictation module's own state (dictation/dictation_state.h); app_core never looks inside.
struct DictationState;

struct App {
  platform::Services services;
  AppState state;
  // Made by the dictation module where the App is made; the shared_ptr keeps its deleter, so the
  // App is destroyed without knowing the type.
  std::shared_ptr<DictationState> dictation;
};

}  // namespace brindlex
