// The pipeline bound to the real modules — settings, library files, log, status events, the
// provider requests over TLS to the fake server — with delivery on a fake main thread and fake
// clipboard and keys. Checks what reaches the pages and the log, without an X server.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>

#include "app_core/settings_store.h"
#include "dictation/dictation_state.h"
#include "dictation/page_recording.h"
#include "dictation/pipeline.h"
#include "dictation/provider_health.h"
#include "personal_library/diagnostic_report.h"
#include "platform/linux/curl_http_client.h"
#include "support/fake_caret_probe.h"
#include "support/fake_clipboard.h"
#include "support/fake_http_server.h"
#include "support/fake_key_injector.h"
#include "support/fake_main_thread.h"
#include "support/fake_runtime.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait_until.h"

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Groq's requests (those under `groq_base`) go to one client, every other request to another:
// only the provider under test meets a short stall time, so a slow machine never stalls the
// other provider's answers.
class ProviderClients : public platform::HttpClient {
 public:
  ProviderClients(std::string groq_base, platform::HttpClient& groq, platform::HttpClient& others)
      : groq_prefix_(std::move(groq_base) + "/openai/"), groq_(groq), others_(others) {}
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    return client_for(request).perform(request);
  }
  platform::HttpOutcome perform_detailed(const platform::HttpRequest& request) override {
    return client_for(request).perform_detailed(request);
  }

 private:
  platform::HttpClient& client_for(const platform::HttpRequest& request) {
    return request.url.starts_with(groq_prefix_) ? groq_ : others_;
  }
  std::string groq_prefix_;
  platform::HttpClient& groq_;
  platform::HttpClient& others_;
};

// A loopback address that refuses connections for as long as it lives: its port stays bound
// (never listening), so no server started meanwhile can be given it.
class RefusingAddress {
 public:
  RefusingAddress() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingAddress() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingAddress(const RefusingAddress&) = delete;
  RefusingAddress& operator=(const RefusingAddress&) = delete;
  // Empty when no port could be bound.
  std::string base_url() const { return port_ == 0 ? "" : "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

class PipelineBindings : public ::testing::Test {
 protected:
  PipelineBindings() : client_({.ca_file = server_.ca_file()}) {
    setenv("BRINDLEX_TEST_OPENAI_BASE", server_.base_url().c_str(), 1);
    t_.environment.set("OPENAI_API_KEY", "sk-bindings");
    App& app = t_.app();
    app.services.http = &client_;
    app.services.main_thread = &main_;
    app.services.runtime = &runtime_;
    app.services.shell = &shell_;
    app.services.clipboard = &clipboard_;
    app.services.key_injector = &keys_;
    app.services.caret_probe = &caret_;
    clipboard_.user_copies(std::string("before"));
    server_.route("POST", "/v1/audio/transcriptions", {.status = 200, .body = R"({"text":" hello world "})"});
    server_.route("POST", "/v1/chat/completions",
                  {.status = 200, .body = R"({"choices":[{"message":{"content":"Hello, world."}}]})"});
  }
  ~PipelineBindings() override { unsetenv("BRINDLEX_TEST_OPENAI_BASE"); }

  // One second of a 440 Hz tone at 16 kHz mono, as if the microphone had recorded it.
  void record_tone() {
    Recorder& recorder = dictation_state(t_.app()).recorder;
    recorder.sample_rate = 16000;
    recorder.channels = 1;
    recorder.samples->reset(16000, 1);
    std::vector<float> tone(16000);
    for (int i = 0; i < 16000; ++i) {
      tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 16000.0));
    }
    recorder.samples->append(tone);
  }

  // Runs the body on a worker (it blocks until the paste answers) while this thread is the main
  // thread: it runs posted jobs, and moves fake time on only while the paste waits for its key
  // delay (from the dictated text's write to the clipboard until Ctrl+V). Time moved while the
  // worker talks to the server would fire the clipboard restore of the previous dictation, or of
  // this one, as soon as the machine is slow.
  template <class Body>
  void run_as_dictation(Body body) {
    std::atomic<bool> finished = false;
    std::thread worker([&] {
      body();
      finished = true;
    });
    const std::size_t writes_before = clipboard_.writes.size();
    const std::size_t keys_before = keys_.events.size();
    const auto act_as_main_thread = [&] {
      main_.run_all();
      if (clipboard_.writes.size() > writes_before && keys_.events.size() == keys_before) runtime_.advance(5ms);
      return false;  // a pause all the same: the worker moves on meanwhile
    };
    EXPECT_TRUE(testing::wait_until("the dictation to finish", [&] { return finished.load(); },
                                    {.bound = 20s, .step = act_as_main_thread, .pause = 1ms}));
    worker.join();
    main_.run_all();
  }

  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : shell_.events) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }

  // Groq, the provider chosen, gives no answer to the transcription (`groq_base` stalls or refuses
  // the connection); OpenAI transcribes and cleans up, and Groq is never asked for the cleanup.
  void expect_cleanup_only_on_openai(const std::string& groq_base, std::string_view groq_failure) {
    platform::CurlHttpClient stalling_client({.stall_timeout = 1s, .ca_file = server_.ca_file()});
    ProviderClients clients(groq_base, stalling_client, client_);
    t_.app().services.http = &clients;
    setenv("BRINDLEX_TEST_GROQ_BASE", groq_base.c_str(), 1);
    ASSERT_TRUE(set_setting(t_.app(), "groq_api_key", "gsk-bindings"));
    record_tone();
    Result<std::string> shown;
    run_as_dictation([&] { shown = process_recording(t_.app()); });
    unsetenv("BRINDLEX_TEST_GROQ_BASE");
    t_.app().services.http = &client_;
    ASSERT_TRUE(shown) << shown.error() << "\n" << t_.log_text();
    EXPECT_EQ(*shown, "Hello, world.");
    const std::string log = t_.log_text();
    EXPECT_NE(log.find("transcribe failed on Groq (Transcription request failed: " + std::string(groq_failure)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Groq did not answer the transcription; formatting on OpenAI only"), std::string::npos) << log;
    EXPECT_EQ(log.find("formatting failed"), std::string::npos) << log;
    EXPECT_EQ(server_.requests_to("/v1/chat/completions").size(), 1u);
    EXPECT_THAT(clipboard_.writes, ElementsAre("Hello, world."));
  }

  testing::FakeHttpServer server_{testing::FakeHttpServer::Transport::tls};
  platform::CurlHttpClient client_;
  testing::TestApp t_;
  testing::FakeMainThread main_;
  testing::FakeRuntime runtime_{testing::FakeRuntime::Mode::Inline};
  testing::FakeShell shell_;
  testing::FakeClipboard clipboard_;
  testing::FakeKeyInjector keys_;
  testing::FakeCaretProbe caret_;
};

TEST_F(PipelineBindings, ARecordingReachesThePagesTheLogAndTheFocusedApplication) {
  testing::write_file(t_.file("snippets.json"), R"([{"trigger":"Hello Word","expansion":"unused"}])");
  record_tone();
  Result<std::string> shown;
  run_as_dictation([&] { shown = process_recording(t_.app()); });
  ASSERT_TRUE(shown) << shown.error() << "\n" << t_.log_text();
  EXPECT_EQ(*shown, "Hello, world.");

  EXPECT_THAT(clipboard_.writes, ElementsAre("Hello, world."));
  EXPECT_THAT(keys_.events, ElementsAre("Control down", "v down", "v up", "Control up"));
  EXPECT_THAT(events_named("recording-status"),
              ElementsAre("\"transcribing\u2026\"", "\"formatting\u2026\"", "\"done\""));
  EXPECT_THAT(events_named("recording-result"), ElementsAre("\"Hello, world.\""));
  EXPECT_THAT(events_named("snippet-near-miss"), ElementsAre(R"({"heard":"hello world","trigger":"hello word"})"));
  EXPECT_THAT(events_named("recording-error"), ::testing::IsEmpty());

  const std::string log = t_.log_text();
  std::size_t at = 0;
  for (const std::string line :
       {"pipeline: waiting for lock", "pipeline: lock acquired", "audio captured: ", "provider resolved: OpenAI",
        "transcribe: request sent", "transcribe: got 11 characters",
        "snippet near miss: heard \"hello world\", closest \"hello word\"", "paste: scheduling on main thread",
        "paste: done \u2014 dictation complete"}) {
    const auto found = log.find("] " + line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found;
  }

  // The previous clipboard text comes back once the restore delay has passed.
  runtime_.advance(2100ms);
  main_.run_all();
  EXPECT_EQ(clipboard_.content, "before");
}

// The support report leaves out what the pipeline's own snippet lines quote of the dictation, fired
// or near miss, whatever their wording after the prefix.
TEST_F(PipelineBindings, TheReportLeavesOutTheHeardTextOfThePipelinesSnippetLines) {
  for (const char* snippets :
       {R"([{"trigger":"Hello Word","expansion":"unused"}])", R"([{"trigger":"hello world","expansion":"Signed."}])"}) {
    testing::write_file(t_.file("snippets.json"), snippets);
    record_tone();
    Result<std::string> shown;
    run_as_dictation([&] { shown = process_recording(t_.app()); });
    ASSERT_TRUE(shown) << shown.error() << "\n" << t_.log_text();
  }
  const std::string log = t_.log_text();
  ASSERT_NE(log.find(std::string(kSnippetNearMissLogPrefix) + "heard \"hello world\""), std::string::npos) << log;
  ASSERT_NE(log.find(std::string(kSnippetFiredLogPrefix) + "\"hello world\" (heard \"hello world\")"),
            std::string::npos)
      << log;
  const std::string masked = personal_library::mask_dictated_text(log);
  EXPECT_EQ(masked.find("hello world"), std::string::npos) << masked;
  for (std::string_view prefix : {kSnippetNearMissLogPrefix, kSnippetFiredLogPrefix}) {
    EXPECT_NE(masked.find("] " + std::string(prefix) + "(dictated text left out)\n"), std::string::npos) << masked;
  }
}

// A damaged library file on disk costs the dictation only what that file holds: the text is still
// pasted, the page and the log say which file could not be read and why, and the file stays as it
// was for the user to mend.
TEST_F(PipelineBindings, ADamagedLibraryFileIsReportedAndTheDictationIsStillPasted) {
  namespace fs = std::filesystem;
  struct Damage {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool needs_permission_checks = false;
  };
  const std::vector<Damage> damages = {
      {"empty", [](const fs::path& file) { testing::write_file(file, ""); }},
      {"cut mid-JSON", [](const fs::path& file) { testing::write_file(file, R"({"words": ["Acme", "Bo)"); }},
      {"a directory", [](const fs::path& file) { fs::create_directory(file); }},
      {"a pipe, with no writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"wrong type", [](const fs::path& file) { testing::write_file(file, R"("just text")"); }},
      {"unreadable",
       [](const fs::path& file) {
         testing::write_file(file, "[]");
         fs::permissions(file, fs::perms::none);
       },
       true},
  };
  struct Library {
    std::string file;
    std::string read_message;
  };
  const std::vector<Library> libraries = {{"vocabulary.json", "Could not read vocabulary: "},
                                          {"snippets.json", "Could not read snippets: "}};
  const bool permissions_apply = ::geteuid() != 0;  // root reads a file of mode 000
  for (const auto& library : libraries) {
    for (const auto& damage : damages) {
      if (damage.needs_permission_checks && !permissions_apply) continue;
      const std::string label = library.file + ", " + damage.name;
      const fs::path file = t_.file(library.file);
      damage.make(file);
      const auto before_status = fs::status(file);
      std::optional<std::string> before;
      if (fs::is_regular_file(file) && !damage.needs_permission_checks) before = testing::read_file(file);
      shell_.events.clear();
      clipboard_.writes.clear();
      const std::size_t log_from = t_.log_text().size();

      record_tone();
      Result<std::string> shown;
      run_as_dictation([&] { shown = process_recording(t_.app()); });
      ASSERT_TRUE(shown) << label << ": " << shown.error();
      EXPECT_EQ(*shown, "Hello, world.") << label;
      EXPECT_THAT(clipboard_.writes, ElementsAre("Hello, world.")) << label;

      EXPECT_THAT(events_named("recording-error"), ::testing::IsEmpty()) << label;  // the run goes on
      const auto errors = events_named("recording-notice");
      ASSERT_EQ(errors.size(), 1u) << label;
      EXPECT_TRUE(errors[0].starts_with("\"" + library.read_message)) << label << ": " << errors[0];
      EXPECT_TRUE(errors[0].ends_with(" \u2014 this dictation goes on without " + library.file + ".\"")) << errors[0];
      EXPECT_THAT(events_named("recording-status"), ::testing::Contains("\"done\"")) << label;
      const std::string log = t_.log_text().substr(log_from);
      EXPECT_NE(log.find("] ERROR: " + library.read_message), std::string::npos) << label << "\n" << log;
      EXPECT_NE(log.find("paste: done \u2014 dictation complete"), std::string::npos) << label << "\n" << log;

      // The damaged file is left exactly as it was.
      const auto after_status = fs::status(file);
      EXPECT_EQ(after_status.type(), before_status.type()) << label;
      EXPECT_EQ(after_status.permissions(), before_status.permissions()) << label;
      if (before) {
        EXPECT_EQ(testing::read_file(file), *before) << label;
      }

      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      fs::remove_all(file);
    }
  }
}

TEST_F(PipelineBindings, StopWithoutARecordingAnswersTheNoAudioMessageAndEmitsNothing) {
  Result<std::string> shown;
  run_as_dictation([&] { shown = stop_recording(t_.app()); });
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "No audio was captured. Try recording for a little longer.");
  EXPECT_THAT(events_named("recording-error"), ::testing::IsEmpty());
  EXPECT_THAT(events_named("recording-status"), ::testing::IsEmpty());
  EXPECT_EQ(t_.log_text().find("ERROR: "), std::string::npos);
}

TEST_F(PipelineBindings, AHotkeyRunThatFailsIsReportedAsARecordingError) {
  run_as_dictation([&] { finish_recording_task(t_.app()); });
  EXPECT_THAT(events_named("recording-error"),
              ElementsAre("\"No audio was captured. Try recording for a little longer.\""));
  EXPECT_NE(t_.log_text().find("ERROR: No audio was captured. Try recording for a little longer."), std::string::npos);
  EXPECT_FALSE(dictation_state(t_.app()).pipeline_lock.is_held());
}

// A provider that takes the upload and never answers holds the dictation only for the stall
// time, not the client's 300 s: the other provider transcribes it at once.
// A cleanup cut off at the token limit would paste a dictation without its end: the locally
// processed text is pasted instead (no other provider has a key here), and the log says why.
TEST_F(PipelineBindings, ACutOffCleanupIsNotPasted) {
  server_.route("POST", "/v1/chat/completions",
                {.status = 200, .body = R"({"choices":[{"message":{"content":"Hello,"},"finish_reason":"length"}]})"});
  record_tone();
  Result<std::string> shown;
  run_as_dictation([&] { shown = process_recording(t_.app()); });
  ASSERT_TRUE(shown) << shown.error() << "\n" << t_.log_text();
  EXPECT_EQ(*shown, "hello world");
  EXPECT_NE(t_.log_text().find("formatting unavailable (Formatting reply was cut off (finish_reason \"length\").); "
                               "pasting raw transcript"),
            std::string::npos)
      << t_.log_text();
  EXPECT_THAT(clipboard_.writes, ElementsAre("hello world"));
}

TEST_F(PipelineBindings, AStalledProviderFailsOverLongBeforeTheTotalTimeout) {
  platform::CurlHttpClient stalling_client({.stall_timeout = 1s, .ca_file = server_.ca_file()});
  ProviderClients clients(server_.base_url(), stalling_client, client_);
  t_.app().services.http = &clients;
  setenv("BRINDLEX_TEST_GROQ_BASE", server_.base_url().c_str(), 1);
  ASSERT_TRUE(set_setting(t_.app(), "groq_api_key", "gsk-bindings"));
  // Groq, the provider chosen, stalls; OpenAI answers.
  server_.route("POST", "/openai/v1/audio/transcriptions", {.status = 200, .body = R"({"text":"late"})", .delay = 60s});
  server_.route("POST", "/openai/v1/chat/completions",
                {.status = 200, .body = R"({"choices":[{"message":{"content":"Hello, world."}}]})"});
  record_tone();
  Result<std::string> shown;
  const auto started = std::chrono::steady_clock::now();
  run_as_dictation([&] { shown = process_recording(t_.app()); });
  const auto took = std::chrono::steady_clock::now() - started;
  unsetenv("BRINDLEX_TEST_GROQ_BASE");
  ASSERT_TRUE(shown) << shown.error() << "\n" << t_.log_text();
  EXPECT_EQ(*shown, "Hello, world.");
  EXPECT_LT(took, 10s);
  EXPECT_NE(t_.log_text().find("transcribe failed on Groq (Transcription request failed: the server stopped "
                               "responding (nothing was sent or received for 1 second)); retrying on OpenAI"),
            std::string::npos)
      << t_.log_text();
  EXPECT_THAT(clipboard_.writes, ElementsAre("Hello, world."));
}

TEST_F(PipelineBindings, AProviderThatStalledOnTheTranscriptionIsNotAskedForTheCleanup) {
  // Takes each request and never answers.
  testing::FakeHttpServer silent{testing::FakeHttpServer::Transport::tls};
  for (const char* path : {"/openai/v1/audio/transcriptions", "/openai/v1/chat/completions"}) {
    silent.route("POST", path, {.status = 200, .body = "{}", .delay = 60s});
  }
  expect_cleanup_only_on_openai(silent.base_url(),
                                "the server stopped responding (nothing was sent or received for 1 second)");
  EXPECT_EQ(silent.request_count(), 1u);
}

TEST_F(PipelineBindings, AProviderThatRefusedTheConnectionIsNotAskedForTheCleanup) {
  const RefusingAddress refusing;
  ASSERT_FALSE(refusing.base_url().empty());
  expect_cleanup_only_on_openai(refusing.base_url(), "Failed to connect to 127.0.0.1 port ");
}

}  // namespace
}  // namespace brindlex
