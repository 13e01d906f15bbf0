/*
 * Takes one JSON message from a page through a fixed row of gates (size, shape, permission,
 * origin) and then hands it to the platform commands or the command table. Every branch reports
 * through a responder that wraps the result in the reply envelope. Quick platform commands answer
 * before returning, while updater work answers from the blocking pool and a restart through a
 * callback. Services are optional pointers, so the branches that need one to do their work test it
 * first and answer with an error when it is null.
 */
#include "app_core/page_bridge.h"

#include <memory>
#include "common/fill_text.h"

#include "app_core/log_file.h"
#include "app_core/update_notice.h"
#include "common/identity.h"
#include "embedded_config/permission_table.h"
#include "platform/autostart.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/updater.h"
#include "platform/url_opener.h"

namespace brindlex {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_built(std::string_view command) { return fill_text("{} is not built yet.", command); }

CommandValue offer_value(const platform::UpdateOffer& offer) {
  CommandValue value = CommandValue::object();
  value["rid"] = offer.rid;
  value["currentVersion"] = offer.current_version;
  value["version"] = offer.version;
  // Absent fields are sent as null rather than left out, so the page finds the same keys in each
  // offer.
  value["date"] = offer.date ? CommandValue(*offer.date) : CommandValue(nullptr);
  value["body"] = offer.body ? CommandValue(*offer.body) : CommandValue(nullptr);
  value["rawJson"] = CommandValue::parse(offer.raw_json, nullptr, false);
  return value;
}

// The updater's calls block on the network: they run on the blocking pool and answer from there.
// Their failures are written to the log; the page shows its own fixed text.
void updater_command(App& app, std::string_view command, const CommandValue& args, const Responder& respond) {
  platform::Updater* updater = app.services.updater;
  platform::Runtime* runtime = app.services.runtime;
  if (!updater || !runtime) {
    respond(fail("Updates are not available."));
    return;
  }
  if (command == "plugin:updater|check") {
    // The task may outlive this call, so it copies the responder and leaves out `command` and
    // `args`, which belong to the caller. `app` and the updater are held by reference and pointer
    // and must still exist when the task runs.
    runtime->spawn_blocking([&app, updater, respond] {
      auto checked = updater->check();
      if (!checked) {
        append_log(app, "updater: the update check failed: " + checked.error());
        respond(fail(checked.error()));
        return;
      }
      // A check that succeeds without finding an offer answers null, which the page can tell apart
      // from an error.
      respond(*checked ? offer_value(**checked) : CommandValue(nullptr));
    });
    return;
  }
  // Only a non-negative JSON integer passes: 7 is accepted, while -1, 1.5 and "7" are refused. The
  // key is tested before it is read because indexing a const JSON object requires the key to
  // exist.
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
    respond(fail("invalid args `rid` for command `download_and_install`: expected a resource id"));
    return;
  }
  const std::uint64_t rid = args["rid"].get<std::uint64_t>();
  runtime->spawn_blocking([&app, updater, rid, respond] {
    auto installed = updater->download_and_install(rid);
    if (!installed) {
      append_log(app, "updater: the update was not installed: " + installed.error());
      respond(fail(installed.error()));
      return;
    }
    append_log(app, "updater: the update is installed");
    respond(CommandValue(nullptr));
  });
}

}  // namespace

std::string reply_envelope(Result<CommandValue> result) {
  CommandValue envelope = CommandValue::object();
  if (result) {
    envelope["ok"] = true;
    envelope["value"] = std::move(*result);  // a 20,000-entry vocabulary is not copied
  } else {
    envelope["ok"] = false;
    envelope["error"] = result.error();
  }
  // The replace handler turns invalid UTF-8 in a value or error text into U+FFFD. The default
  // handler would throw here and the page would get no envelope.
  return envelope.dump(-1, ' ', false, CommandValue::error_handler_t::replace);
}

// Works byte by byte on ASCII ranges, so an accented letter is refused whatever the locale. An
// empty name is refused too, which callers use for a missing event.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void PageBridge::handle(App& app, const PageCall& call, std::function<void(std::string)> answer) {
  // One answer, also when nothing below answers (the last copy of the reply goes away).
  auto shared_answer = std::make_shared<std::function<void(std::string)>>(std::move(answer));
  Responder respond = [shared_answer](Result<CommandValue> result) {
    (*shared_answer)(reply_envelope(std::move(result)));
  };

  if (call.message_json.size() > kPageMessageMaxBytes) {
    // The shift turns bytes back into MiB for the text: 32 << 20 bytes is shown as 32.
    CommandReply(std::string("(none)"), respond)(fail(fill_text(
        "The page sent a command larger than {} MiB, more than any command takes.", kPageMessageMaxBytes >> 20)));
    return;
  }
  // Parsing without exceptions yields a discarded value for malformed JSON. That is not an object,
  // so it gets the same refusal as a message without a command name.
  CommandValue message = CommandValue::parse(call.message_json, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    CommandReply(std::string("(none)"), respond)(fail("The page sent a message without a command name."));
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  CommandReply reply(command, respond);
  // Missing arguments become an empty object, but arguments of another type pass through
  // unchanged, so later code still has to check for an object.
  const CommandValue args = message.contains("args") ? message["args"] : CommandValue::object();

  try {
    const CallOrigin origin = call.from_app_page ? CallOrigin::local_page() : CallOrigin::remote_page(call.page_uri);
    // The judge needs plain JSON for the URL opener's arguments.
    const nlohmann::json plain_args =
        nlohmann::json::parse(args.dump(-1, ' ', false, CommandValue::error_handler_t::replace));
    // Runs for every command and before the origin check below, so a refusal from the judge is the
    // one a remote page sees. A remote page that the judge lets through is still stopped there.
    if (auto judged = judge_platform_command(call.window_label, command, plain_args, origin); !judged) {
      reply(fail(judged.error()));
      return;
    }
    if (!call.from_app_page) {
      // Only the program's own pages reach native code.
      reply(fail(fill_text("Command {} not allowed by ACL", command)));
      return;
    }
    if (std::string_view(command).starts_with(kPluginPrefix)) {
      platform_command(app, call.window_label, command, args,
                       [reply](Result<CommandValue> result) { reply(std::move(result)); });
      return;
    }
    // A false return means the table did not take the command. The lambda holds a copy of `reply`,
    // so the original can still answer in that case.
    if (!table_.invoke(app, command, args, [reply](Result<CommandValue> result) { reply(std::move(result)); })) {
      reply(fail(command_not_found_message(command)));
    }
  } catch (const std::exception& error) {
    // Catches what is thrown during this call, such as by a command that runs at once. Work handed
    // to the blocking pool runs outside this try.
    reply(fail(error.what()));
  }
}

void PageBridge::platform_command(App& app, std::string_view window_label, std::string_view command,
                                  const CommandValue& args, const Responder& respond) {
  if (command == "plugin:event|listen") {
    // A missing or non-text event becomes an empty name, which the check below refuses.
    const auto event = args.is_object() && args.contains("event") && args["event"].is_string()
                           ? args["event"].get<std::string>()
                           : std::string();
    if (!is_valid_event_name(event)) {
      respond(fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
      return;
    }
    // Ids count up from 1: the first listener gets 1, the next 2. The atomic step keeps them
    // distinct across threads.
    respond(CommandValue(next_listener_id_.fetch_add(1)));
    // After the answer, so the page has its handler in place when kept events arrive.
    if (app.services.shell) app.services.shell->page_listens(window_label, event);
    if (event == kUpdateRestoredEvent) deliver_owed_update_notice(app);
    return;
  }
  // Unlisten is only acknowledged. Closing a resource also makes the updater forget that id, and a
  // missing or unsuitable id is still answered with null.
  if (command == "plugin:event|unlisten" || command == "plugin:resources|close") {
    if (command == "plugin:resources|close" && app.services.updater && args.is_object() && args.contains("rid") &&
        args["rid"].is_number_unsigned()) {
      app.services.updater->forget(args["rid"].get<std::uint64_t>());
    }
    respond(CommandValue(nullptr));
    return;
  }
  if (command == "plugin:app|version") {
    respond(CommandValue(std::string(kVersion)));
    return;
  }
  if (command.starts_with("plugin:autostart|")) {
    platform::Autostart* autostart = app.services.autostart;
    if (!autostart) {
      respond(fail("Start at login is not available."));
      return;
    }
    if (command == "plugin:autostart|is_enabled") {
      auto enabled = autostart->is_enabled();
      respond(enabled ? Result<CommandValue>(CommandValue(*enabled)) : Result<CommandValue>(fail(enabled.error())));
      return;
    }
    // Any other autostart name leaves this block unanswered and reaches the refusal at the end.
    if (command == "plugin:autostart|enable" || command == "plugin:autostart|disable") {
      auto done = command == "plugin:autostart|enable" ? autostart->enable() : autostart->disable();
      respond(done ? Result<CommandValue>(CommandValue(nullptr)) : Result<CommandValue>(fail(done.error())));
      return;
    }
  }
  if (command == "plugin:opener|open_url") {
    static constexpr ArgSpec kUrl[] = {{"url", ArgKind::Text}};
    // Arguments are read before the opener is looked up, so a bad `url` is reported even when no
    // opener exists.
    auto parsed = read_command_args("open_url", kUrl, args);
    if (!parsed) {
      respond(fail(parsed.error()));
      return;
    }
    platform::UrlOpener* opener = app.services.url_opener;
    if (!opener) {
      respond(fail("Opening addresses is not available."));
      return;
    }
    auto opened = opener->open_url(parsed->text("url"));
    respond(opened ? Result<CommandValue>(CommandValue(nullptr)) : Result<CommandValue>(fail(opened.error())));
    return;
  }
  if (command == "plugin:updater|check" || command == "plugin:updater|download_and_install") {
    updater_command(app, command, args, respond);
    return;
  }
  if (command == "plugin:process|restart") {
    if (!app.services.restart) {
      respond(fail("Restarting is not available."));
      return;
    }
    // The answer waits for the callback, which may come after this function has returned; hence
    // the copied responder.
    restart_after_dictation(app, hooks_, [&app, respond](Status restarted) {
      if (!restarted) append_log(app, "restart: " + restarted.error());
      respond(restarted ? Result<CommandValue>(CommandValue(nullptr)) : Result<CommandValue>(fail(restarted.error())));
    });
    return;
  }
  // Must stay below the branch for the two served updater commands, because this prefix matches
  // them as well.
  if (command.starts_with("plugin:updater|")) {
    respond(fail(not_built(command)));
    return;
  }
  respond(fail(fill_text("Command {} is not available in this program.", command)));
}

}  // namespace brindlex
