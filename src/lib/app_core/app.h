#pragma once
// The application handle: what every command, task and thread carries. It gives access to the
// platform services and the one shared state; it lives from start-up until the process ends.
#include <string_view>

#include "app_core/app_state.h"
#include "common/identity.h"
#include "platform/services.h"

namespace brindlex {

struct App {
  platform::Services services;
  AppState state;
};

}  // namespace brindlex
