// How the program is put together: run() builds the Linux services and the shared state, plugs
// in the modules' start-up pieces (install_startup_modules) and page commands
// (register_all_commands), makes the shell with its windows and the tray, and runs the event loop.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "common/fill_text.h"

#include "app/program.h"
#include "app_core/command_table.h"
#include "app_core/freed_memory.h"
#include "app_core/hud_window.h"
#include "app_core/log_file.h"
#include "app_core/page_bridge.h"
#include "app_core/settings_commands.h"
#include "app_core/settings_store.h"
#include "app_core/startup.h"
#include "app_core/status_events.h"
#include "app_core/update_notice.h"
#include "updates/install_startup.h"
#ifdef BRINDLEX_TEST_HOOKS
#include "app_core/test_hook_commands.h"
#endif
#include "app_core/tray_icon.h"
#include "common/identity.h"
#include "common/test_knobs.h"
#include "dictation/api_key_commands.h"
#include "dictation/delivery.h"
#include "dictation/hotkey_commands.h"
#include "dictation/hotkey_startup.h"
#include "dictation/model_check.h"
#include "dictation/pipeline_commands.h"
#include "embedded_config/app_context.h"
#include "embedded_config/embedded_assets.h"
#include "personal_library/personal_library_commands.h"
#include "platform/linux/asio_runtime.h"
#include "platform/linux/atspi_caret_probe.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/dbus_file_reveal.h"
#include "platform/linux/exec_restart.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glib_main_thread.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/secret_credential_store.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/x11_hotkey_service.h"
#include "platform/linux/x11_threads.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_paths.h"
#include "platform/linux/xtest_key_injector.h"
#include "updates/release_updater.h"

namespace brindlex {

void install_startup_modules(StartupHooks& hooks) {
  install_hotkey_startup(hooks);
  install_model_check_startup(hooks);
  hooks.before_quit.push_back([](App& app) { restore_clipboard_before_quit(app); });
}

void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_hotkey_commands(table);
  register_pipeline_commands(table);
  register_provider_commands(table);
  register_personal_library_commands(table);
#ifdef BRINDLEX_TEST_HOOKS
  register_test_hook_commands(table);
#endif
}

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// Linux refuses thread names over 15 characters (and the call's failure is easy to miss).
constexpr char kContextThreadName[] = "brindlex-config";
static_assert(sizeof kContextThreadName - 1 <= 15);

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

struct ContextJob {
  std::unique_ptr<AppContext> context;
  std::string error;
};

// Builds the generated context on a thread with an 8 MiB stack and waits for it.
// Answers 0, or the exit status to end the process with.
int build_context(ContextJob& job) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    fatal("unable to create thread with 8MiB stack");
    return 1;
  }
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        (void)pthread_setname_np(pthread_self(), kContextThreadName);
        try {
          job->context = std::make_unique<AppContext>(generate_context(EMBEDDED_ASSETS, embedded_window_icon()));
        } catch (const std::exception& error) {
          job->error = error.what();
        } catch (...) {
          job->error = "unknown error";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    fatal("unable to create thread with 8MiB stack");
    return 1;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    fatal(fill_text("brindlex: the generated context failed during creation: {}", job.error));
    return 101;
  }
  return 0;
}

platform::GtkWindowSpec window_spec(const WindowDefinition& definition) {
  platform::GtkWindowSpec spec;
  spec.label = std::string(definition.label);
  spec.page = "/" + std::string(definition.url);
  spec.title = std::string(definition.title);
  spec.width = static_cast<int>(definition.width);
  spec.height = static_cast<int>(definition.height);
  if (definition.min_width) spec.min_width = static_cast<int>(*definition.min_width);
  if (definition.min_height) spec.min_height = static_cast<int>(*definition.min_height);
  if (definition.max_width) spec.max_width = static_cast<int>(*definition.max_width);
  if (definition.max_height) spec.max_height = static_cast<int>(*definition.max_height);
  spec.visible = definition.visible;
  spec.focus = definition.focus;
  spec.resizable = definition.resizable;
  spec.decorations = definition.decorations;
  spec.transparent = definition.transparent;
  if (definition.label == kHudWindowLabel) {
    spec.opaque_width = kHudPillWidth;
    spec.opaque_height = kHudPillHeight;
  }
  spec.always_on_top = definition.always_on_top;
  spec.skip_taskbar = definition.skip_taskbar;
  // A frameless, always-on-top, unfocused window without a taskbar entry is an overlay: an
  // override-redirect popup, so no window manager frames it or hands it the focus.
  spec.override_redirect =
      !definition.decorations && definition.always_on_top && definition.skip_taskbar && !definition.focus;
  return spec;
}

// How long a keyring call may take before it counts as unanswered. Test builds may lengthen it, so that a test session on a starved machine (where the keyring
// daemon itself waits for a core) does not read as a keyring that stopped answering.
std::chrono::milliseconds keyring_bound() {
  return test_bound(TestKnob::keyring_bound_ms, platform::SecretCredentialStore::kDefaultBound);
}

#ifdef BRINDLEX_TEST_HOOKS
std::optional<std::string> test_operation(App& app, const CommandTable& commands, std::string_view request_text) {
  const nlohmann::json request = nlohmann::json::parse(request_text, nullptr, false);
  if (!request.is_object()) return std::nullopt;
  const std::string op = request.value("op", "");
  if (op == "hud") {
    const bool show = request.value("show", false);
    if (request.value("from_task", false) && app.services.runtime) {
      app.services.runtime->spawn([&app, show] { set_hud_visible(app, show); });
    } else {
      set_hud_visible(app, show);
    }
    return R"({"ok":true})";
  }
  if (op == "emit") {
    emit_event(app, request.value("event", ""), request.value("payload", nlohmann::json()));
    return R"({"ok":true})";
  }
  if (op == "commands") {
    nlohmann::json names = nlohmann::json::array();
    for (std::string_view name : commands.names()) names.push_back(std::string(name));
    return nlohmann::json{{"ok", true}, {"names", names}}.dump();
  }
  if (op == "hold_command") {
    hold_next_call(request.value("command", ""));
    return R"({"ok":true})";
  }
  if (op == "held") return nlohmann::json{{"ok", true}, {"waiting", held_call_waiting()}}.dump();
  if (op == "release_held") {
    release_held_call();
    return R"({"ok":true})";
  }
  if (op == "report_error") {
    report_error(app, request.value("message", ""));
    return R"({"ok":true})";
  }
  return std::nullopt;
}
#endif

}  // namespace

int run() {
  // Before any thread or child process: the provider keys stay in this process.
  platform::withhold_provider_keys();
  share_one_heap();
  platform::init_x11_threads();
  platform::init_http_globals();

  // The shell and the single-instance claim: a second start hands over and ends here.
  auto* main_thread = new platform::GlibMainThread();
  auto* shell = new platform::GtkShell(*main_thread);
  auto claimed = shell->claim_single_instance(std::string(kIdentifier));
  const std::filesystem::path running_program = platform::current_executable();
  // A new version on trial that finds the name held by a start that leaves it to it waits for it.
  if (claimed && !*claimed && waits_for_name_as_trial(running_program)) {
    platform::wait_until_name_free(std::string(kIdentifier), std::chrono::seconds(10));
    claimed = shell->claim_single_instance(std::string(kIdentifier));
  }
  if (!claimed) {
    fatal(fill_text("error while running Brindlex: {}", claimed.error()));
    return 1;
  }
  if (!*claimed) return 0;

  // The per-user install, now that no other instance runs: another version may start in this
  // one's place (see updates/install_startup.h).
  const InstallStart install_start = begin_install_start(running_program);
  if (!install_start.hand_over_to.empty()) {
    fatal(fill_text("Brindlex {} is starting; it takes over from this start", install_start.hand_over_to));
    return 0;
  }
  if (!install_start.run_instead.empty()) {
    const std::string why =
        platform::replace_process(std::string(kIdentifier), install_start.run_instead, install_start.watcher);
    fatal(fill_text("error while running Brindlex: {}", why));
    return 1;
  }

  // The application handle with the shared state and the Linux services; it lives until the
  // process ends (tasks and the coordinator thread are not waited for at exit).
  auto* app = new App();
  platform::Services& services = app->services;
  services.main_thread = main_thread;
  services.shell = shell;
  services.runtime = new platform::AsioRuntime();
  services.environment = new platform::ProcessEnvironment();
  services.clock = new platform::SystemClock();
  services.paths = new platform::XdgPaths(*services.environment);
  services.credentials = new platform::SecretCredentialStore(keyring_bound());
  follow_late_store_outcomes(*app);
  services.http = &platform::process_http_client();
  services.clipboard = new platform::GtkClipboard();
  services.key_injector = new platform::XTestKeyInjector();
  services.caret_probe = new platform::AtspiCaretProbe();
  services.file_reveal = platform::make_dbus_file_reveal().release();
  owe_update_notice(*app, install_start.note);
  // The URL opener; process restart, which starts the installed "current" program when this one
  // runs from a per-user install; start at login under the product name, starting without
  // arguments the same program: the install's stable `current` program, or this file when it
  // runs from elsewhere. The updater is made below, from the context's settings.
  services.url_opener = new platform::GioUrlOpener();
  auto install_restart = std::make_shared<InstallRestart>(running_program, install_start.installed);
  auto* restart = new platform::ExecProcessRestart(
      *shell, std::string(kIdentifier), [install_restart] { return install_restart->program(); },
      [install_restart] { return install_restart->watcher(); });
  services.restart = restart;
  auto* autostart = new platform::XdgAutostart(std::string(kProductName), stable_program_path(running_program));
  services.autostart = autostart;

  // The hotkey service and the microphone; the modules' start-up pieces then plug into them
  // (the hotkey's coordinator channel and edge handler).
  services.hotkeys = new platform::X11HotkeyService();
  services.audio = new platform::PulseAudioCapture();
  auto* hooks = new StartupHooks();
  install_startup_modules(*hooks);
  for (const auto& create : hooks->create_services) create(*app);

  // The command handler of the pages' calls.
  auto* commands = new CommandTable();
  try {
    register_all_commands(*commands);
  } catch (const std::exception& error) {
    fatal(fill_text("error while running Brindlex: {}", error.what()));
    return 1;
  }
  auto* bridge = new PageBridge(*commands, hooks);

  // The generated context (configuration, windows, page assets), then the updater from its settings.
  ContextJob job;
  if (const int status = build_context(job); status != 0) return status;
  AppContext& context = *job.context;
  services.updater = new ReleaseUpdater(
      *services.http,
      ReleaseUpdaterOptions{
          updater_settings(context.config.plugins,
                           [app](std::string_view name) { return app->services.environment->get(name); }),
          context.package.version.to_string(), update_platform_keys(), running_install_paths,
          [app](std::string_view line) { append_log(*app, line); }});

  // The shell's handlers, then the windows, the set-up step and the event loop.
  platform::GtkShellOptions options;
  for (const auto& definition : context.config.windows) {
    if (definition.create) options.windows.push_back(window_spec(definition));
  }
  const AssetTable* assets = context.assets.get();
  options.serve = [assets](std::string_view path) -> std::optional<platform::SchemeAnswer> {
    auto served = serve_asset(*assets, path);
    if (!served) return std::nullopt;
    return platform::SchemeAnswer{std::move(served->body), std::move(served->content_type), std::move(served->headers)};
  };
  options.on_page_message = [app, bridge](platform::PageMessage message, platform::PageAnswer answer) {
    PageCall call{std::move(message.window_label), message.from_app_page, std::move(message.page_uri),
                  std::move(message.message_json)};
    bridge->handle(*app, call, std::move(answer));
  };
  options.on_close_request = [app](std::string_view label) { return on_close_requested(*app, label); };
  options.on_second_instance = [app] { on_second_instance(*app); };
  options.on_notification_opened = [app] { bring_main_window_forward(*app); };
  options.open_external = [app](std::string_view url) {
    if (auto opened = app->services.url_opener->open_url(url); !opened) append_log(*app, "opener: " + opened.error());
  };
  options.on_setup = [app, hooks, install_start, autostart] {
    Status set_up = setup_hook(*app, *hooks);
    if (set_up) {
      finish_install_start(*app, install_start, [autostart](const std::filesystem::path& versions) {
        return autostart->repoint_entry_from(versions);
      });
    }
    return set_up;
  };
  options.log = [app](std::string_view line) { append_log(*app, line); };
  if (auto folder = services.paths->data_folder()) options.web_data_folder = *folder;
  options.tray.items = {{std::string(kTrayTitleId), "Brindlex", false},
                        {std::string(kTrayOpenId), "Open Brindlex", true},
                        {std::string(kTrayQuitId), "Quit", true}};
  options.tray.icon_png = tray_icon_png();
  options.tray.on_item = [app, hooks](std::string_view id) { on_tray_menu(*app, id, hooks); };
  options.on_end_signal = [app, hooks] { on_tray_menu(*app, kTrayQuitId, hooks); };
#ifdef BRINDLEX_TEST_HOOKS
  options.test_operation = [app, commands](std::string_view request) {
    return test_operation(*app, *commands, request);
  };
#endif

  auto ran = shell->run(std::move(options));
  main_thread->close();
  if (ran && restart->requested()) {
    const std::string why = restart->exec_now();
    append_log(*app, "restart: " + why);
    fatal(fill_text("error while running Brindlex: {}", why));
    return 1;
  }
  if (!ran) {
    fatal(fill_text("error while running Brindlex: {}", ran.error()));
    return 1;
  }
  return *ran;
}

}  // namespace brindlex
