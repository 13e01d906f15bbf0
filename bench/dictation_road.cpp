// Figures of the dictation road through the real program (fake provider over TLS on 127.0.0.1,
// target window, XTest hotkey, espeak-ng speech into "vmic"):
//   - hotkey release → speech-to-text request received by the provider,
//   - cleanup request received (its reply leaves at once) → text in the target window,
//   - the program's CPU time per dictation (user + system, from press to pasted text).
// Run inside scripts/with-test-session after building brindlex, brindlex_fake_provider and
// brindlex_target_window. Prints figures; never fails on them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/dictation/road_rig.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace brindlex::road;

namespace {

double cpu_seconds(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields after the command: state (3) … utime (14), stime (15).
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  if (std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) {
    std::puts("dictation_road: run inside scripts/with-test-session");
    return 0;
  }
  brindlex::testing::TempDir dir;
  RoadRig rig(dir.path());
  if (!rig.failure.empty()) {
    std::printf("dictation_road: could not start: %s\n", rig.failure.c_str());
    return 0;
  }

  constexpr int kRuns = 5;
  std::vector<double> release_to_request_ms;
  std::vector<double> reply_to_text_ms;
  std::vector<double> cpu_ms;
  for (int run = 0; run < kRuns; ++run) {
    rig.clear_target();
    const std::size_t transcriptions_before = count(rig.provider_log(), "/v1/audio/transcriptions");
    const std::size_t cleanups_before = count(rig.provider_log(), "/v1/chat/completions");
    const double cpu_before = cpu_seconds(rig.app_pid());
    Clock::time_point released;
    if (!rig.dictate(true, [&] { released = Clock::now(); })) {
      std::puts("dictation_road: xdotool or paplay failed");
      return 0;
    }
    if (!wait_for([&] { return count(rig.provider_log(), "/v1/audio/transcriptions") > transcriptions_before; }, 30s,
                  1ms)) {
      std::printf("run %d: no speech-to-text request\n%s\n", run, rig.log().c_str());
      continue;
    }
    const auto requested = Clock::now();
    if (!wait_for([&] { return count(rig.provider_log(), "/v1/chat/completions") > cleanups_before; }, 30s, 1ms)) {
      std::printf("run %d: no cleanup request\n", run);
      continue;
    }
    const auto cleanup_answered = Clock::now();
    if (!wait_for([&] { return rig.target_text() == kTranscript; }, 30s, 1ms)) {
      std::printf("run %d: text never arrived ('%s')\n", run, rig.target_text().c_str());
      continue;
    }
    const auto pasted = Clock::now();
    // The press-to-paste window of CPU; the xdotool/paplay helpers are other processes.
    const double cpu = cpu_seconds(rig.app_pid()) - cpu_before;
    release_to_request_ms.push_back(std::chrono::duration<double, std::milli>(requested - released).count());
    reply_to_text_ms.push_back(std::chrono::duration<double, std::milli>(pasted - cleanup_answered).count());
    cpu_ms.push_back(cpu * 1000.0);
    std::printf("run %d: release->STT request %.1f ms, cleanup reply->text %.1f ms, app CPU %.0f ms\n", run,
                release_to_request_ms.back(), reply_to_text_ms.back(), cpu_ms.back());
    std::this_thread::sleep_for(500ms);
  }
  std::printf(
      "dictation_road (%zu runs, medians): release->STT request %.1f ms; cleanup reply->text in target %.1f ms "
      "(includes the %d ms paste-key delay); app CPU per dictation %.0f ms (3.1 s of speech held)\n",
      release_to_request_ms.size(), median(release_to_request_ms), median(reply_to_text_ms), 20, median(cpu_ms));
  return 0;
}
