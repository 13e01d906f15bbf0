#pragma once
// A ready App for tests: fake credential store, environment and clock, and a Paths service whose
// data folder is <temp>/data (created 0700 on first use) and download folder <temp>/Downloads.
// Other services stay null unless a test sets them: app().services.main_thread = &my_fake; ...
// The dictation module's state is fresh for each TestApp.
//
//   brindlex::testing::TestApp t;
//   brindlex::set_setting(t.app(), "cleanup_mode", "polished");
//   t.credentials.secret("cleanup_mode");  t.data_folder() / "snippets.json";
#include <filesystem>
#include <optional>
#include <string>

#include "app_core/app.h"
#include "platform/paths.h"
#include "support/fake_clock.h"
#include "support/fake_credential_store.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace brindlex::testing {

class FakePaths : public platform::Paths {
 public:
  FakePaths(std::filesystem::path data, std::filesystem::path downloads);
  Result<std::filesystem::path> data_folder() override;
  Result<std::filesystem::path> downloads_folder() override;
  // While set, data_folder()/downloads_folder() fail with this message.
  std::optional<std::string> failure;

 private:
  std::filesystem::path data_, downloads_;
};

class TestApp {
 public:
  TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  App& app() { return app_; }
  const std::filesystem::path& data_folder() const { return data_; }
  std::filesystem::path file(std::string_view name) const { return data_ / name; }
  // The content of the data folder's brindlex.log ("" when missing).
  std::string log_text() const;
  // Gives the App new dictation state, as a new App would have: for table cases that share one
  // App. Nothing may still be running on the old state.
  void fresh_dictation_state();

  TempDir temp;
  FakeCredentialStore credentials;
  FakeEnvironment environment;
  FakeClock clock;

 private:
  std::filesystem::path data_;

 public:
  FakePaths paths;

 private:
  App app_;
};

}  // namespace brindlex::testing
