#include "app_core/test_hook_commands.h"

#ifdef BRINDLEX_TEST_HOOKS
#include "platform/main_thread.h"

namespace brindlex {

void register_test_hook_commands(CommandTable& table) {
  table.add_main("test_hook_echo", {{"text", ArgKind::Text}},
                 [](App&, const CommandArgs& args) -> Result<CommandValue> { return CommandValue(args.text("text")); });
  table.add_main("test_hook_fail", {{"text", ArgKind::Text}},
                 [](App&, const CommandArgs& args) -> Result<CommandValue> { return fail(args.text("text")); });
  table.add_task("test_hook_task_echo", {{"text", ArgKind::Text}},
                 [](App&, const CommandArgs& args) -> Result<CommandValue> { return CommandValue(args.text("text")); });
  table.add_main_deferred("test_hook_later", {{"text", ArgKind::Text}},
                          [](App& app, const CommandArgs& args, CommandReply reply) {
                            app.services.main_thread->post(
                                [reply, text = args.text("text")] { reply(CommandValue(text)); });
                          });
}

}  // namespace brindlex
#endif
