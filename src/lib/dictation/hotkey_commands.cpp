/*
 * Binds the page's hotkey and recording commands to the functions that do the work, choosing for
 * each how it is run and answered. Failures come back as the command's error, and commands with
 * nothing to tell answer null.
 */
#include "dictation/hotkey_commands.h"

#include "app_core/command_table.h"
#include "dictation/hotkey_capture.h"
#include "dictation/hotkey_coordinator.h"
#include "dictation/hotkey_spec.h"
#include "dictation/microphone.h"

namespace brindlex {

void register_hotkey_commands(CommandTable& table) {
  table.add_main("get_active_hotkey", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    return CommandValue(get_active_hotkey(app));
  });
  // Saving waits on the keyring, a recording start on the sound server: off the main thread.
  table.add_worker("set_hotkey", {{"spec", ArgKind::Text}},
                   [](App& app, const CommandArgs& args) -> Result<CommandValue> {
                     BRINDLEX_TRY(std::string shown, set_hotkey(app, args.text("spec")));
                     return CommandValue(std::move(shown));
                   });
  table.add_main_deferred("begin_hotkey_capture", {}, [](App& app, const CommandArgs&, CommandReply reply) {
    // The reply is kept until the capture ends: a second begin answers the first with "a new
    // capture began".
    begin_hotkey_capture(app, [reply](std::string_view why) { reply(CommandValue(std::string(why))); });
  });
  table.add_main("end_hotkey_capture", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    // This calls the waiting begin_hotkey_capture reply with the default reason before this
    // command itself returns.
    end_hotkey_capture(app);
    return CommandValue(nullptr);
  });
  table.add_task("start_recording", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    BRINDLEX_TRY_VOID(start_recording(app));
    return CommandValue(nullptr);
  });
}

}  // namespace brindlex
