// One dictation through the real program: hold the hotkey (XTest via xdotool), speak into the
// virtual microphone (espeak-ng → paplay into "vmic_sink"), release; the fake provider answers as
// OpenAI; the text must arrive in the focused target window. Needs scripts/with-test-session.
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "e2e/dictation/road_test.h"

namespace brindlex::road {
namespace {

class DictationRoad : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start();
  }
};

// The log lines of one successful hotkey dictation, in this order.
const std::vector<std::string> kRoadLines = {
    "shortcut fired: Down",
    "recording started",
    "shortcut fired: Up",
    "finish_recording: starting pipeline",
    "pipeline: waiting for lock",
    "pipeline: lock acquired",
    "audio captured: ",
    "provider resolved: OpenAI",
    "transcribe: request sent",
    "transcribe: got 24 characters",
    "paste: scheduling on main thread",
    "paste: done \u2014 dictation complete",
};

TEST_F(DictationRoad, HotkeyDictationArrivesInTheFocusedWindow) {
  ASSERT_TRUE(rig_->dictate(true));
  ASSERT_TRUE(wait_for([&] { return rig_->target_text() == kTranscript; }, 30s))
      << "target: '" << rig_->target_text() << "'\nlog:\n"
      << rig_->log() << "\napp:\n"
      << rig_->app_output();

  const std::string text = rig_->log();
  std::size_t at = 0;
  for (const auto& line : kRoadLines) {
    const auto found = text.find("] " + line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("ERROR: "), std::string::npos) << text;

  const std::string requests = rig_->provider_log();
  const auto transcription = requests.find("/v1/audio/transcriptions");
  const auto cleanup = requests.find("/v1/chat/completions");
  ASSERT_NE(transcription, std::string::npos) << requests;
  ASSERT_NE(cleanup, std::string::npos) << requests;
  EXPECT_LT(transcription, cleanup);
  EXPECT_EQ(requests.find("/openai/v1/"), std::string::npos) << "no request may go to the provider without a key";
}

TEST_F(DictationRoad, TextAfterAColonGetsALeadingSpace) {
  ASSERT_TRUE(rig_->set_target_text("Note:"));
  ASSERT_TRUE(rig_->dictate(true));
  EXPECT_TRUE(wait_for([&] { return rig_->target_text() == "Note: " + kTranscript; }, 30s))
      << "target: '" << rig_->target_text() << "'\nlog:\n"
      << rig_->log();
}

TEST_F(DictationRoad, SilenceFailsCleanlyAndTheNextDictationWorks) {
  ASSERT_TRUE(rig_->dictate(false));
  ASSERT_TRUE(wait_for([&] { return rig_->log().find("ERROR: ") != std::string::npos; }, 20s)) << rig_->log();
  EXPECT_EQ(rig_->target_text(), "");
  EXPECT_EQ(rig_->provider_log().find("/v1/audio/transcriptions"), std::string::npos);

  ASSERT_TRUE(rig_->dictate(true));
  ASSERT_TRUE(wait_for([&] { return rig_->target_text() == kTranscript; }, 30s)) << rig_->log();
  EXPECT_EQ(count(rig_->log(), "paste: done"), 1u) << rig_->log();
}

// The processes descended from `root` (WebKit's web and network processes, anything they start),
// each with its command line's first word.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(it->path() / "stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 1));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up != root) continue;
      const std::string command = slurp("/proc/" + std::to_string(pid) + "/cmdline");
      found.emplace_back(pid, command.substr(0, command.find('\0')));
      break;
    }
  }
  return found;
}

// The provider key in the program's environment serves the dictation, and none of WebKit's
// processes (which run the pages) has it in its environment.
TEST_F(DictationRoad, TheEnvironmentsKeyServesButStaysOutOfTheWebProcesses) {
  const pid_t app = rig_->app_pid();
  const auto webkit = [&] {
    std::vector<std::pair<pid_t, std::string>> processes;
    for (const auto& process : descendants(app)) {
      if (process.second.find("WebKit") != std::string::npos) processes.push_back(process);
    }
    return processes;
  };
  const auto named = [&](std::string_view kind) {
    for (const auto& process : webkit()) {
      if (process.second.find(kind) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return named("WebKitWebProcess") && named("WebKitNetworkProcess"); }, 30s))
      << "WebKit's processes never started under the program";
  ASSERT_NE(slurp("/proc/" + std::to_string(app) + "/environ").find("OPENAI_API_KEY=sk-road-test"), std::string::npos)
      << "the program itself was started with the key";
  for (const auto& [pid, command] : webkit()) {
    const std::string environment = slurp("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(environment.find("APPDATA="), std::string::npos) << command << ": its environment was not read";
    EXPECT_EQ(environment.find("OPENAI_API_KEY"), std::string::npos) << command;
    EXPECT_EQ(environment.find("sk-road-test"), std::string::npos) << command;
  }

  ASSERT_TRUE(rig_->dictate(true));
  EXPECT_TRUE(wait_for([&] { return rig_->target_text() == kTranscript; }, 30s))
      << "target: '" << rig_->target_text() << "'\nlog:\n"
      << rig_->log();
}

// An image the user had copied is on the clipboard again once the dictated text is pasted: an
// application pasting now gets the same image.
TEST_F(DictationRoad, ACopiedImageIsOnTheClipboardAgainAfterTheDictation) {
  const fs::path copier_program = kBinaryDir / "tests/e2e/target_window/brindlex_clipboard_copier";
  const fs::path report = dir_.path() / "copier";
  Child copier({copier_program.string(), report.string()}, {}, dir_.path() / "copier.out", true);
  copier.send("copyimage 12 7");
  ASSERT_TRUE(wait_for([&] { return slurp(report) == "image 12 7"; }, 10s)) << slurp(dir_.path() / "copier.out");
  ASSERT_TRUE(rig_->dictate(true));
  ASSERT_TRUE(wait_for([&] { return rig_->target_text() == kTranscript; }, 30s)) << rig_->log();
  // Asked again until the restore has put it back (2 s after the paste).
  std::string seen;
  EXPECT_TRUE(wait_for(
      [&] {
        seen = slurp(report);
        if (seen == "read same") return true;
        fs::remove(report);
        copier.send("readimage 12 7");
        return wait_for([&] { return fs::exists(report); }, 5s) && slurp(report) == "read same";
      },
      15s, 200ms))
      << "last read: " << seen << "\nlog:\n"
      << rig_->log();
  EXPECT_EQ(rig_->log().find("not kept"), std::string::npos) << rig_->log();
}

// The program is stopped while key events pour in (a burst of repeats of the held key) and the
// hotkey is released before it runs again: every release must be heard when it goes on, ending
// its own recording, whatever point of its event loop the stop caught the program at.
TEST_F(DictationRoad, ReleasesWhileTheProgramIsStoppedAreAllHeard) {
  const pid_t app = rig_->app_pid();
  std::vector<std::string> burst{"xdotool"};
  for (int i = 0; i < 40; ++i) burst.insert(burst.end(), {"keydown", "space"});
  constexpr int kHolds = 20;
  for (int hold = 0; hold < kHolds; ++hold) {
    SCOPED_TRACE("hold " + std::to_string(hold + 1));
    const std::size_t ups = count(rig_->log(), "shortcut fired: Up");
    const std::size_t ended = count(rig_->log(), "ERROR: ") + count(rig_->log(), "paste: done");
    const std::size_t started = rig_->recordings_started();
    ASSERT_EQ(run_command({"xdotool", "keydown", "ctrl+shift+space"}), 0);
    ASSERT_TRUE(wait_for([&] { return rig_->recordings_started() > started; }, 30s)) << rig_->log();
    const pid_t typist = fork();
    if (typist == 0) {
      std::vector<char*> args;
      for (auto& arg : burst) args.push_back(arg.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    ASSERT_GT(typist, 0);
    ASSERT_EQ(kill(app, SIGSTOP), 0);
    int status = 0;
    waitpid(typist, &status, 0);
    ASSERT_EQ(run_command({"xdotool", "keyup", "space", "keyup", "ctrl+shift"}), 0);
    ASSERT_EQ(kill(app, SIGCONT), 0);
    ASSERT_TRUE(wait_for([&] { return count(rig_->log(), "shortcut fired: Up") > ups; }, 10s))
        << "the release was not heard\n"
        << rig_->log();
    // Silence: the dictation ends with an error; the next hold must find the engine free.
    ASSERT_TRUE(
        wait_for([&] { return count(rig_->log(), "ERROR: ") + count(rig_->log(), "paste: done") > ended; }, 30s))
        << rig_->log();
  }
  EXPECT_EQ(count(rig_->log(), "still processing"), 0u) << rig_->log();
}

// A cleanup that answers with control characters: the focused window gets the text without them,
// DEL and the C1 controls included, and NEL as a line break.
class ControlCharacterRoad : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start({.provider_args = {"--cleaned",
                             "a\x07"
                             "b\x1b"
                             "c\x08"
                             "d\x7f"
                             "e\u0085"
                             "f\u009b end"}});
  }
};

TEST_F(ControlCharacterRoad, ControlCharactersNeverReachTheFocusedWindow) {
  ASSERT_TRUE(rig_->dictate(true));
  EXPECT_TRUE(wait_for([&] { return rig_->target_text() == "abcde\nf end"; }, 30s))
      << ::testing::PrintToString(rig_->target_text()) << "\nlog:\n"
      << rig_->log();
}

}  // namespace
}  // namespace brindlex::road
