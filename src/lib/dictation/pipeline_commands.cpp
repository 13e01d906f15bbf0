#include "dictation/pipeline_commands.h"

#include <exception>
#include <string>

#include "dictation/page_recording.h"
#include "dictation/template_insertion.h"
#include "platform/runtime.h"

namespace brindlex {

namespace {

// The body blocks for the whole dictation: it runs on the blocking pool, and the call is answered
// from there (never on the main thread, never on an asynchronous worker).
template <class Body>
void run_on_blocking_pool(App& app, CommandReply reply, Body body) {
  if (app.services.runtime == nullptr) {
    reply(fail("Could not start the dictation: the runtime is not running."));
    return;
  }
  app.services.runtime->spawn_blocking([reply, body = std::move(body)]() mutable {
    try {
      reply(body());
    } catch (const std::exception& error) {
      reply(fail(error.what()));
    } catch (...) {
      reply(fail("The dictation failed."));
    }
  });
}

}  // namespace

void register_pipeline_commands(CommandTable& table) {
  table.add_main_deferred("stop_recording", {}, [](App& app, const CommandArgs&, CommandReply reply) {
    run_on_blocking_pool(app, std::move(reply), [&app]() -> Result<CommandValue> {
      BRINDLEX_TRY(std::string shown, stop_recording(app));
      return CommandValue(std::move(shown));
    });
  });
  table.add_main_deferred("insert_template", {{"name", ArgKind::Text}},
                          [](App& app, const CommandArgs& args, CommandReply reply) {
                            std::string name = args.text("name");
                            run_on_blocking_pool(app, std::move(reply), [&app, name]() -> Result<CommandValue> {
                              BRINDLEX_TRY_VOID(insert_template(app, name));
                              return CommandValue(nullptr);
                            });
                          });
}

}  // namespace brindlex
