#pragma once
// The pages' side of the script bridge: one posted message {cmd, args} in, one JSON envelope
// out ({"ok":true,"value":…} or {"ok":false,"error":"message"}), answered exactly once.
// Shell commands ("plugin:<module>|<command>") are judged by the permission table and served
// here; every other name goes to the command table. A message over kPageMessageMaxBytes is
// refused unread: parsing it would hold the main thread for seconds, and no command takes that
// much (a settings file is at most 16 MiB).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "app_core/command_table.h"
#include "app_core/startup.h"

namespace brindlex {

inline constexpr std::size_t kPageMessageMaxBytes = std::size_t{32} << 20;

struct PageCall {
  std::string window_label;
  bool from_app_page = false;  // the calling page is one the program serves
  std::string page_uri;
  std::string message_json;  // {"cmd": text, "args": object}
};

// The reply envelope text for a result.
std::string reply_envelope(Result<CommandValue> result);

class PageBridge {
 public:
  // `hooks`: the start-up pieces whose Quit clean-up and dictation hold a restart goes through.
  explicit PageBridge(const CommandTable& table, const StartupHooks* hooks = nullptr) : table_(table), hooks_(hooks) {}

  // Main thread. `answer` receives the envelope text once (from any thread for task commands).
  void handle(App& app, const PageCall& call, std::function<void(std::string)> answer);

 private:
  void platform_command(App& app, std::string_view window_label, std::string_view command, const CommandValue& args,
                        const Responder& respond);

  const CommandTable& table_;
  const StartupHooks* hooks_;
  std::atomic<std::uint64_t> next_listener_id_{1};
};

// Event names a page may listen to: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace brindlex
