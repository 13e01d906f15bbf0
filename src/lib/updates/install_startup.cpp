/*
 * Connects the install record's decisions to the running program at three moments. Before the
 * windows exist, begin_install_start turns the start check into an InstallStart that tells the
 * caller to go on, start another program or hand over. On a restart, InstallRestart picks the
 * program and remembers whether it is a trial. Once the windows exist, finish_install_start starts
 * the confirmation, which retries while the record cannot be written and then tidies up. Check
 * results are logged without an App, later ones through it.
 */
#include "updates/install_startup.h"

#include <unistd.h>

#include <algorithm>

#include "app_core/log_file.h"
#include "common/fill_text.h"
#include "platform/runtime.h"
#include "updates/install_record.h"
#include "updates/release_updater.h"

namespace brindlex {

std::vector<std::string> watcher_command(const std::filesystem::path& running, const std::string& folder) {
  // The pid is the caller's own, so the command only fits a trial that takes over this very
  // process; a trial started as a child would have another pid.
  return {running.string(), "--await-start", std::to_string(::getpid()), folder};
}

InstallStart begin_install_start(const std::filesystem::path& running) {
  InstallStart start;
  start.running = running;
  if (auto found = running_install_paths()) start.installed = *found;
  // With `installed` left empty, finish_install_start later does nothing for this start.
  if (!start.installed) {
    // An install that cannot update itself until --install repairs it: the page says so.
    start.note = unlinked_current_problem(running);
    if (!start.note.empty()) append_log_without_app("updates: " + start.note);
    return start;
  }
  StartCheck check = check_install_before_windows(start.installed->layout, running);
  if (check.run_instead) {
    start.run_instead = check.run_instead->string();
    // A fall-back to the good version leaves `watch` empty and so gets no watcher.
    if (!check.watch.empty()) start.watcher = watcher_command(running, check.watch);
  }
  start.note = std::move(check.note);
  start.hand_over_to = std::move(check.hand_over_to);
  return start;
}

bool waits_for_name_as_trial(const std::filesystem::path& running) {
  const auto layout = install_of_program(running);
  return layout && is_starting_trial(*layout, program_folder(running), ::getpid());
}

StartCheck check_install_before_windows(const InstallLayout& layout, const std::filesystem::path& running) {
  StartCheck check = check_install_at_start(layout, program_folder(running));
  for (const std::string& line : check.log_lines) append_log_without_app(line);
  return check;
}

InstallRestart::InstallRestart(std::filesystem::path running, std::optional<UserInstallPaths> installed)
    : running_(std::move(running)), installed_(std::move(installed)) {}

std::string InstallRestart::program() {
  // Forgets the trial of an earlier call, so that watcher() describes only the latest program()
  // call; call program() first.
  trial_.clear();
  if (installed_) {
    std::vector<std::string> lines;
    auto program = start_pending_trial(installed_->layout, program_folder(running_), lines);
    for (const std::string& line : lines) append_log_without_app(line);
    if (program) {
      trial_ = program_folder(*program);
      return program->string();
    }
  }
  return stable_program_path(running_).string();
}

std::vector<std::string> InstallRestart::watcher() const {
  if (trial_.empty()) return {};
  return watcher_command(running_, trial_);
}

namespace {

constexpr std::chrono::seconds kFirstConfirmRetry{1};
constexpr std::chrono::seconds kLastConfirmRetry{30};

void confirm_with_retries(App& app, const InstallLayout& layout, const std::string& folder,
                          std::chrono::seconds retry_after) {
  // Told before confirm_start, which may wait for the install lock or fail to write: the watcher
  // would otherwise end a trial whose windows are already up.
  if (read_install_record(layout).trying == folder) tell_watcher_up();
  const StartConfirmation confirmation = confirm_start(layout, folder);
  for (const std::string& line : confirmation.log_lines) append_log(app, line);
  if (confirmation.retry && app.services.runtime) {
    append_log(app, fill_text("updates: trying again in {} s", retry_after.count()));
    // The delay doubles up to the cap: 1, 2, 4, 8, 16, then 30 s, as 32 is cut to 30.
    const auto next = std::min(retry_after * 2, kLastConfirmRetry);
    app.services.runtime->after(retry_after, [&app, layout, folder, next] {
      // The timer callback only queues the work, since confirming can block on the install lock.
      app.services.runtime->spawn_blocking(
          [&app, layout, folder, next] { confirm_with_retries(app, layout, folder, next); });
    });
    return;
  }
  for (const std::string& line : tidy_install(layout)) append_log(app, line);
}

}  // namespace

void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running) {
  auto confirm = [&app, layout, folder = program_folder(running)] {
    confirm_with_retries(app, layout, folder, kFirstConfirmRetry);
  };
  // Tasks hold `app` by reference, so it must outlive them; layout and folder are copies. Without
  // a runtime the confirmation runs here, once, with no retry.
  if (app.services.runtime) {
    app.services.runtime->spawn_blocking(std::move(confirm));
  } else {
    confirm();
  }
}

void finish_install_start(App& app, const InstallStart& start,
                          const std::function<Result<bool>(const std::filesystem::path&)>& repoint_login_entry) {
  if (!start.installed) return;
  confirm_install_start(app, start.installed->layout, start.running);
  if (!repoint_login_entry) return;
  auto repointed = repoint_login_entry(start.installed->layout.versions());
  // A false result means nothing was changed and is not logged; a failure is logged and does not
  // stop the start.
  if (!repointed) append_log(app, "autostart: " + repointed.error());
  if (repointed && *repointed) append_log(app, "autostart: the login entry now starts the installed current version");
}

}  // namespace brindlex
