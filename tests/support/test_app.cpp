/*
 * Wires fake services into an App through plain pointers to members of the same TestApp.
 */
#include "support/test_app.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "dictation/dictation_state.h"

namespace brindlex::testing {

FakePaths::FakePaths(std::filesystem::path data, std::filesystem::path downloads)
    : data_(std::move(data)), downloads_(std::move(downloads)) {}

Result<std::filesystem::path> FakePaths::data_folder() {
  // Checked on each call, so a test can switch the failure on and off midway.
  if (failure) return fail(*failure);
  (void)::mkdir(data_.c_str(), 0700);  // best effort, as the real service: users create it again
  return data_;
}

Result<std::filesystem::path> FakePaths::downloads_folder() {
  if (failure) return fail(*failure);
  return downloads_;
}

// Relies on the member order in the class: `temp` exists before `data_`, and `data_` before
// `paths`. `app_` comes last, so it is destroyed before the fakes it points to.
TestApp::TestApp() : data_(temp.path() / "data"), paths(data_, temp.path() / "Downloads") {
  app_.services.paths = &paths;
  app_.services.credentials = &credentials;
  app_.services.environment = &environment;
  app_.services.clock = &clock;
  fresh_dictation_state();
}

std::string TestApp::log_text() const { return read_file(data_ / "brindlex.log"); }

void TestApp::fresh_dictation_state() { app_.dictation = std::make_shared<DictationState>(); }

}  // namespace brindlex::testing
