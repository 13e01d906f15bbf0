/*
 * Starts the fake provider, the target window and the program as child processes and drives
 * dictations through them. RoadRig's constructor brings them up in that order, because the program
 * needs the provider's port and certificate before it launches. After that, control goes in
 * through key presses, played sound and lines on the target's standard input, and results come
 * back as files that wait_for polls. A caller has to look at the rig's failure text before using
 * it, since a failed start returns early and leaves the later children unstarted.
 */
#pragma once
// The pieces of a dictation road run, shared by the end-to-end test and the road benchmark: the
// fake provider (TLS, OpenAI answers), the target window, and the real program with its own data
// folder, keys from the environment and provider addresses pointed at the fake server. Needs
// scripts/with-test-session (Xvfb, D-Bus, PulseAudio with the source "vmic").
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brindlex::road {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Has to stay above the paths below, which are built from it during initialisation. The build
// supplies the macro.
inline const fs::path kBinaryDir = BRINDLEX_BINARY_DIR;
inline const fs::path kProgram = kBinaryDir / "brindlex";
inline const fs::path kFakeProvider = kBinaryDir / "tests/e2e/fake_server/brindlex_fake_provider";
inline const fs::path kTargetWindow = kBinaryDir / "tests/e2e/target_window/brindlex_target_window";
// Passed to the fake provider as its transcription answer, so the expected text does not depend on
// what the speech file says.
inline const std::string kTranscript = "hello from the road test";

// A file that is missing or cannot be opened gives an empty string, which lets polling code read a
// file before its writer has created it.
inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A bound of `limit` on an idle machine, longer on a busy one (the load per core when the wait
// begins). Bounds are generous: a wait ends as soon as its condition holds.
inline std::chrono::milliseconds machine_bound(std::chrono::milliseconds limit) {
  double load = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The cores this test may run on, not the machine's.
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  // Without a load figure or a core count the limit stays unscaled. Otherwise a 10 s limit with
  // load 8 on 4 cores becomes 20 s, while load 2 on 4 cores gives a factor of 0.5, which max
  // raises to 1, so a limit is never shortened.
  if (getloadavg(&load, 1) != 1 || cores < 1) return limit;
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(limit.count()) * std::max(1.0, load / static_cast<double>(cores))));
}

// The condition is tested before the deadline, so it runs at least once and gets a last try after
// the final sleep. The condition's own running time is not cut short, so a slow one can overrun
// the limit.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     std::chrono::milliseconds poll = 20ms) {
  const auto deadline = std::chrono::steady_clock::now() + machine_bound(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// Blocks until the command ends and gives its exit code, 127 if it could not be executed, or -1 if
// a signal ended it. The name is looked up in PATH, unlike in Child, which needs a path.
inline int run_command(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Leaves without running the parent's exit handlers or flushing its copied stdio buffers a
    // second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process with extra environment, its output in a file, optionally fed on standard input.
class Child {
 public:
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env, const fs::path& output,
        bool with_input = false) {
    int input[2] = {-1, -1};
    // A failed pipe leaves pid_ at -1 and input_ null, so send and stop then do nothing.
    if (with_input && pipe(input) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (with_input) {
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        // The child must not keep the write end of its own standard input, or it would hold that
        // pipe open itself and wait for an end of input that cannot come.
        close(input[1]);
      }
      FILE* out = std::fopen(output.c_str(), "w");
      if (out != nullptr) {
        // Both streams share one open file and therefore one offset, so neither overwrites the
        // other's output.
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(out), STDERR_FILENO);
      }
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (with_input) {
      close(input[0]);
      input_ = fdopen(input[1], "w");
    }
  }
  // A copy would signal and reap the same process and close the same stream twice.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    if (input_ == nullptr) return;
    std::fputs((line + "\n").c_str(), input_);
    std::fflush(input_);
  }
  // Closes the input, asks with SIGTERM, polls 150 times at 20 ms, about 3 s, and then kills.
  // Calling it again is harmless because both fields are reset, which matters as the destructor
  // calls it too.
  void stop() {
    if (input_ != nullptr) {
      std::fclose(input_);
      input_ = nullptr;
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 150; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Once reaped, the number may be reused by another process, so it must be forgotten before
        // any later kill.
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
};

// What a road run changes from the defaults.
struct RoadOptions {
  std::vector<std::string> provider_args = {};          // extra options of the fake provider
  std::map<std::string, std::string> program_env = {};  // extra environment of the program
};

// Everything running, ready for a dictation. `failure` says what did not start.
class RoadRig {
 public:
  explicit RoadRig(fs::path dir, RoadOptions options = {}) : dir_(std::move(dir)) {
    fs::create_directories(dir_ / "appdata");
    std::vector<std::string> provider_argv{kFakeProvider.string(),   "--tls",    "--port-file",
                                           (dir_ / "port").string(), "--log",    (dir_ / "provider.log").string(),
                                           "--transcript",           kTranscript};
    // Extra options come last, and the provider's parser lets a later value replace an earlier
    // one, so a test can override the transcript here.
    provider_argv.insert(provider_argv.end(), options.provider_args.begin(), options.provider_args.end());
    provider_.emplace(provider_argv, std::map<std::string, std::string>{}, dir_ / "provider.out");
    std::string ca;
    const bool listening = wait_for(
        [&] {
          std::istringstream lines(slurp(dir_ / "provider.out"));
          for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ca ", 0) == 0) ca = line.substr(3);
          }
          return !ca.empty();
        },
        10s);
    if (!listening) {
      failure = "the fake provider did not start: " + slurp(dir_ / "provider.out");
      return;
    }
    // Readable at this point because the provider puts the port file in place before it prints the
    // "ca " line awaited above. The trailing newline has to go, as the number ends up in a URL.
    const std::string port = trim(slurp(dir_ / "port"));

    target_.emplace(std::vector<std::string>{kTargetWindow.string(), (dir_ / "target").string()},
                    std::map<std::string, std::string>{}, dir_ / "target.out", true);
    if (!wait_for([&] { return fs::exists(dir_ / "target.focused"); }, 15s)) {
      failure = "the target window never got the focus: " + slurp(dir_ / "target.out");
      return;
    }

    std::map<std::string, std::string> env{{"APPDATA", (dir_ / "appdata").string()},
                                           {"OPENAI_API_KEY", "sk-road-test"},
                                           {"BRINDLEX_TEST_OPENAI_BASE", "https://127.0.0.1:" + port},
                                           {"BRINDLEX_TEST_CA_FILE", ca}};
    // insert keeps keys that are already present, so program_env can add variables but not replace
    // the four above.
    env.insert(options.program_env.begin(), options.program_env.end());
    app_.emplace(std::vector<std::string>{kProgram.string()}, env, dir_ / "app.out");
    if (!wait_for([&] { return log().find("shortcut registered: Ctrl+Shift+Space") != std::string::npos; }, 30s)) {
      failure = "the program did not register its hotkey:\n" + log() + slurp(dir_ / "app.out");
      return;
    }
    // The program's own windows must not keep the keyboard focus from the target.
    std::this_thread::sleep_for(500ms);
    // The file is still there from the first focus. Removing it before the command makes its
    // return proof of a new focus.
    fs::remove(dir_ / "target.focused");
    target_->send("focus");
    if (!wait_for([&] { return fs::exists(dir_ / "target.focused"); }, 15s)) {
      failure = "the target window did not take the focus back: " + slurp(dir_ / "target.out");
      return;
    }

    if (run_command({"espeak-ng", "-w", (dir_ / "speech.wav").string(),
                     "hello from the road test, this is a sentence long enough to hear"}) != 0) {
      failure = "espeak-ng failed";
    }
  }

  ~RoadRig() {
    // The program stops first, while the window and the provider it talks to are still running.
    app_.reset();
    target_.reset();
    provider_.reset();
  }

  static std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // Searches the data folder for the log by file name. No log yet, or a directory error, gives an
  // empty string, so pollers simply try again.
  std::string log() const {
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir_ / "appdata", error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() == "brindlex.log") return slurp(it->path());
    }
    return {};
  }
  // Counts over the whole log, so a caller notes the number beforehand and waits for it to grow.
  std::size_t recordings_started() const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("recording started"); at != std::string::npos;
         at = text.find("recording started", at + 1)) {
      ++count;
    }
    return count;
  }
  std::string provider_log() const { return slurp(dir_ / "provider.log"); }
  std::string app_output() const { return slurp(dir_ / "app.out"); }

  // The report's first line is skipped and the rest is the text: "a\nbc" gives "bc". A report
  // without a newline, or none at all, reads as empty.
  std::string target_text() const {
    const std::string report = slurp(dir_ / "target");
    const auto line_end = report.find('\n');
    return line_end == std::string::npos ? "" : report.substr(line_end + 1);
  }
  bool set_target_text(const std::string& text) {
    target_->send("text " + text);
    return wait_for([&] { return target_text() == text; }, 5s);
  }
  void clear_target() {
    target_->send("text");
    wait_for([&] { return target_text().empty(); }, 5s);
  }
  // Gives -1 when the program was not launched.
  pid_t app_pid() const { return app_ ? app_->pid() : -1; }

  // Hold the hotkey, speak (or stay silent) and release. `released` runs right after the release.
  bool dictate(bool speak, const std::function<void()>& released = {}) {
    // Taken before the key press, so that a recording from an earlier dictation cannot be mistaken
    // for this one.
    const auto started = recordings_started();
    if (run_command({"xdotool", "keydown", "ctrl+shift+space"}) != 0) return false;
    // Sound played before the recording has begun would be missing from it.
    if (!wait_for([&] { return recordings_started() > started; }, 30s)) return false;
    if (speak) {
      if (run_command({"paplay", "--device=vmic_sink", (dir_ / "speech.wav").string()}) != 0) return false;
    } else {
      std::this_thread::sleep_for(1500ms);
    }
    std::this_thread::sleep_for(300ms);
    // Space goes up first, so `released` runs while Ctrl and Shift are still down. A false return
    // can leave keys pressed; RoadTest::TearDown lifts them.
    if (run_command({"xdotool", "keyup", "space"}) != 0) return false;
    if (released) released();
    return run_command({"xdotool", "keyup", "ctrl+shift"}) == 0;
  }

  // Empty after a complete start.
  std::string failure;

 private:
  fs::path dir_;
  std::optional<Child> provider_;
  std::optional<Child> target_;
  std::optional<Child> app_;
};

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
inline std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace brindlex::road
