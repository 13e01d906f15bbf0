// The stand-alone fake provider that end-to-end tests run next to the real program.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "dictation/cleanup_request.h"
#include "dictation/speech_to_text.h"
#include "provider_fixture.h"

extern char** environ;

namespace brindlex {
namespace {

const std::filesystem::path kProgram =
    std::filesystem::path(BRINDLEX_BINARY_DIR) / "tests/e2e/fake_server/brindlex_fake_provider";

// Runs the fake as a child process and calls it through the real client code, which covers its
// start-up output, TLS, routes and request log together. The steps depend on each other: port and
// CA file come from the child's output, and the log is read once the child has ended.
TEST(FakeProviderProcess, ServesBothProvidersOverTlsAndLogsRequests) {
  if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "brindlex_fake_provider is not built";
  testing::keep_requests_local();
  testing::TempDir dir;
  const std::string log = (dir.path() / "requests.log").string();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = kProgram.string();
  // The transcript is padded with spaces while the checks below expect "spoken words", so trimming
  // is covered too.
  std::vector<std::string> args = {program, "--tls", "--log", log, "--transcript", " spoken words "};
  std::vector<char*> argv;
  // posix_spawn wants mutable char pointers ended by a null one. They point into args, which must
  // stay unchanged until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end, or read would block for ever instead of returning 0
  // if the child died before printing both lines.
  close(out[1]);

  // "port N" then "ca FILE".
  std::string printed;
  char chunk[256];
  // One read may bring half a line or both lines, so newlines are counted over everything received
  // so far.
  while (std::count(printed.begin(), printed.end(), '\n') < 2) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    printed.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  std::istringstream lines(printed);
  std::string word, port, ca;
  lines >> word >> port >> word >> ca;
  ASSERT_FALSE(port.empty()) << printed;

  testing::TestApp t;
  platform::CurlHttpClient client(
      platform::CurlHttpClientOptions{.total_timeout = std::chrono::seconds(20), .ca_file = ca});
  t.app().services.http = &client;
  const std::string base = "https://127.0.0.1:" + port;
  setenv("BRINDLEX_TEST_OPENAI_BASE", base.c_str(), 1);
  setenv("BRINDLEX_TEST_GROQ_BASE", base.c_str(), 1);

  EXPECT_EQ(transcribe(t.app(), testing::sample_wav(), Provider::groq, "gsk-e2e", {}).value_or("(failed)"),
            "spoken words");
  EXPECT_EQ(transcribe(t.app(), testing::sample_wav(), Provider::openai, "sk-e2e", {}).value_or("(failed)"),
            "spoken words");
  EXPECT_EQ(format_transcript(t.app(), Provider::openai, "sk-e2e", "echo me", std::nullopt),
            Result<std::string>("echo me"));

  // The child must turn SIGTERM into a normal exit with status 0; death by the signal itself fails
  // WIFEXITED. Waiting here also means the log is complete when it is read.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  unsetenv("BRINDLEX_TEST_OPENAI_BASE");
  unsetenv("BRINDLEX_TEST_GROQ_BASE");

  std::ifstream in(log);
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
  // One entry per call, in the order made: Groq transcription, OpenAI transcription, OpenAI
  // cleanup.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["path"], "/openai/v1/audio/transcriptions");
  EXPECT_EQ(entries[0]["parts"][0]["data"], "whisper-large-v3");
  EXPECT_EQ(entries[1]["path"], "/v1/audio/transcriptions");
  EXPECT_EQ(entries[2]["json"]["model"], "gpt-4o-mini");
}

}  // namespace
}  // namespace brindlex
