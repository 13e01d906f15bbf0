// Figures of what the running program costs (the real program with its web processes, the fake
// provider over TLS, the target window, XTest hotkey, espeak-ng speech into "vmic"):
//   - CPU per second of recording while the hotkey is held, for each process and each thread,
//     and the same at rest (main window hidden, HUD hidden);
//   - PSS (and private memory) of all processes at rest with the main window hidden: after
//     start-up (shown once), after it was shown and hidden again, after the first 10 dictations
//     and after many. When the machine runs short of memory the kernel drops clean library pages
//     and both figures fall for a while: compare figures of one run;
//   - the main process's memory before, during (60 s and 250 s in) and after one long hotkey
//     hold with speech at its start.
// Run inside scripts/with-test-session after building brindlex, brindlex_fake_provider and
// brindlex_target_window. BRINDLEX_BENCH_DICTATIONS sets the number of dictations (default
// 100), BRINDLEX_BENCH_LONG_HOLD the seconds of the long hold (default 250, 0 for none). Prints
// figures; never fails on them.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/dictation/road_rig.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace brindlex::road;

namespace {

// --- processes and threads ------------------------------------------------------------------

std::vector<std::string> stat_fields(const std::string& stat_file, std::string* comm = nullptr) {
  const std::string stat = slurp(stat_file);
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  if (comm) *comm = stat.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;  // fields[0] is field 3 (state)
  std::istringstream in(stat.substr(close + 2));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

std::vector<int> numeric_entries(const std::string& folder) {
  std::vector<int> out;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long value = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0') out.push_back(static_cast<int>(value));
    }
    closedir(dir);
  }
  return out;
}

// The program and every process below it (its web processes).
std::vector<int> process_tree(int root) {
  std::map<int, int> parent;
  for (int pid : numeric_entries("/proc")) {
    const auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (fields.size() > 1) parent[pid] = std::stoi(fields[1]);
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::string process_name(int pid) {
  std::string comm;
  stat_fields("/proc/" + std::to_string(pid) + "/stat", &comm);
  return comm;
}

// CPU ticks (user + system) per (process, thread name); threads of one name are added up.
using CpuSample = std::map<std::pair<std::string, std::string>, double>;

CpuSample cpu_sample(const std::vector<int>& pids) {
  CpuSample sample;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int pid : pids) {
    const std::string process = process_name(pid) + " " + std::to_string(pid);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int tid : numeric_entries(tasks)) {
      std::string comm;
      const auto fields = stat_fields(tasks + "/" + std::to_string(tid) + "/stat", &comm);
      if (fields.size() < 13) continue;
      const std::string thread = tid == pid ? "(main thread)" : comm;
      sample[{process, thread}] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    }
  }
  return sample;
}

void print_cpu(const char* title, const CpuSample& before, const CpuSample& after, double seconds) {
  std::map<std::string, double> per_process;
  std::vector<std::tuple<double, std::string, std::string>> threads;
  double total = 0;
  for (const auto& [key, value] : after) {
    const auto found = before.find(key);
    const double used = value - (found == before.end() ? 0.0 : found->second);
    per_process[key.first] += used;
    total += used;
    if (used > 0) threads.emplace_back(used, key.first, key.second);
  }
  std::sort(threads.rbegin(), threads.rend());
  std::printf("%s (%.1f s measured): all processes %.0f ms per s = %.1f %% of one core\n", title, seconds,
              1000 * total / seconds, 100 * total / seconds);
  for (const auto& [process, used] : per_process) {
    std::printf("  %-34s %7.0f ms per s\n", process.c_str(), 1000 * used / seconds);
  }
  for (const auto& [used, process, thread] : threads) {
    std::printf("    %-22s %-24s %7.0f ms per s\n", process.c_str(), thread.c_str(), 1000 * used / seconds);
  }
}

// PSS and private memory (KiB) of one process. PSS shares each library page among all the
// processes that map it, so other programs using WebKit lower it; private memory does not move.
std::pair<double, double> memory_kib(int pid) {
  std::istringstream lines(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  double pss = 0;
  double own = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pss:", 0) == 0) pss = std::stod(line.substr(4));
    if (line.rfind("Private_", 0) == 0) own += std::stod(line.substr(line.find(':') + 1));
  }
  return {pss, own};
}

void print_pss(const char* title, int root) {
  double total = 0;
  double total_own = 0;
  std::string parts;
  for (int pid : process_tree(root)) {
    const auto [pss, own] = memory_kib(pid);
    if (pss <= 0) continue;
    total += pss;
    total_own += own;
    char part[128];
    std::snprintf(part, sizeof part, "  %s %.1f (private %.1f)", process_name(pid).c_str(), pss / 1024, own / 1024);
    parts += part;
  }
  std::printf("PSS %s: %.1f MiB, private %.1f MiB;%s\n", title, total / 1024, total_own / 1024, parts.c_str());
}

// The main process alone: resident anonymous memory (its heap), PSS and private memory, in MiB.
void print_main_memory(const char* title, int pid) {
  double anonymous = 0;
  std::istringstream lines(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("RssAnon:", 0) == 0) anonymous = std::stod(line.substr(8));
  }
  const auto [pss, own] = memory_kib(pid);
  std::printf("main process %s: anonymous %.1f MiB, PSS %.1f MiB, private %.1f MiB\n", title, anonymous / 1024,
              pss / 1024, own / 1024);
}

// --- the program's test control socket --------------------------------------------------------

nlohmann::json control(const std::string& socket_path, const nlohmann::json& request) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = request.dump() + "\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return nlohmann::json::parse(reply, nullptr, false);
}

bool window_visible(const std::string& socket_path, const char* label) {
  const auto state = control(socket_path, {{"op", "state"}});
  return state.is_object() && state.contains("windows") && state["windows"].contains(label) &&
         state["windows"][label].value("visible", false);
}

bool hold_hotkey(std::chrono::milliseconds hold, const fs::path& speech = {}) {
  if (run_command({"xdotool", "keydown", "ctrl+shift+space"}) != 0) return false;
  const auto pressed = Clock::now();
  if (!speech.empty()) run_command({"paplay", "--device=vmic_sink", speech.string()});
  std::this_thread::sleep_until(pressed + hold);
  run_command({"xdotool", "keyup", "space"});
  return run_command({"xdotool", "keyup", "ctrl+shift"}) == 0;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  if (std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) {
    std::puts("resource_use: run inside scripts/with-test-session");
    return 0;
  }
  int dictations = 100;
  if (const char* count = std::getenv("BRINDLEX_BENCH_DICTATIONS")) dictations = std::max(0, std::atoi(count));

  brindlex::testing::TempDir dir;
  const std::string socket_path = (dir.path() / "control.sock").string();
  RoadRig rig(dir.path(), RoadOptions{{}, {{"BRINDLEX_TEST_CONTROL", socket_path}}});
  if (!rig.failure.empty()) {
    std::printf("resource_use: could not start: %s\n", rig.failure.c_str());
    return 0;
  }
  const int app = rig.app_pid();
  const auto settle = [] { std::this_thread::sleep_for(5s); };

  // At rest, the main window hidden after start-up showed it.
  control(socket_path, {{"op", "close"}, {"window", "main"}});
  wait_for([&] { return !window_visible(socket_path, "main"); }, 10s);
  settle();
  print_pss("at rest, main window hidden (shown once at start)", app);
  {
    const auto before = cpu_sample(process_tree(app));
    const auto start = Clock::now();
    std::this_thread::sleep_for(5s);
    print_cpu("CPU at rest, main window and HUD hidden", before, cpu_sample(process_tree(app)),
              std::chrono::duration<double>(Clock::now() - start).count());
  }

  // Shown again (tray "Open Brindlex") and hidden.
  control(socket_path, {{"op", "tray"}, {"id", "open"}});
  wait_for([&] { return window_visible(socket_path, "main"); }, 10s);
  std::this_thread::sleep_for(2s);
  control(socket_path, {{"op", "close"}, {"window", "main"}});
  wait_for([&] { return !window_visible(socket_path, "main"); }, 10s);
  settle();
  print_pss("at rest, main window shown and hidden again", app);

  // CPU while recording: the middle 5 s of three 6 s holds (HUD shown, capture running).
  for (int hold = 0; hold < 3; ++hold) {
    if (run_command({"xdotool", "keydown", "ctrl+shift+space"}) != 0) {
      std::puts("resource_use: xdotool failed");
      return 0;
    }
    std::this_thread::sleep_for(500ms);
    const auto tree = process_tree(app);
    const auto before = cpu_sample(tree);
    const auto start = Clock::now();
    std::this_thread::sleep_for(5s);
    const auto after = cpu_sample(tree);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool hud = window_visible(socket_path, "hud");
    run_command({"xdotool", "keyup", "space"});
    run_command({"xdotool", "keyup", "ctrl+shift"});
    print_cpu(hud ? "CPU while recording (HUD shown)" : "CPU while recording (HUD NOT shown)", before, after, seconds);
    wait_for([&] { return !window_visible(socket_path, "hud"); }, 15s);
    std::this_thread::sleep_for(1s);
  }

  // Many dictations, each a short phrase through the whole road to the paste.
  const fs::path phrase = dir.path() / "phrase.wav";
  run_command({"espeak-ng", "-w", phrase.string(), "hello there"});
  constexpr int kWarmDictations = 10;
  int done = 0;
  const auto started = Clock::now();
  for (int i = 0; i < dictations; ++i) {
    const std::size_t before = count(rig.log(), "dictation complete");
    hold_hotkey(1600ms, phrase);
    if (wait_for([&] { return count(rig.log(), "dictation complete") > before; }, 20s, 5ms)) {
      ++done;
    } else if (done == i) {  // the first failure: say why
      const std::string log = rig.log();
      std::printf("dictation %d did not complete; the log ends:\n%s\n", i,
                  log.substr(log.size() > 1500 ? log.size() - 1500 : 0).c_str());
    }
    wait_for([&] { return !window_visible(socket_path, "hud"); }, 10s);
    std::this_thread::sleep_for(100ms);
    if (i + 1 == kWarmDictations && dictations > kWarmDictations) {
      // What the first dictations touch once (libraries, TLS, caches) is not growth: the figure
      // after them is the base the final one is compared with.
      settle();
      char title[96];
      std::snprintf(title, sizeof title, "at rest, main window hidden, after %d dictations", kWarmDictations);
      print_pss(title, app);
    }
  }
  std::printf("%d of %d dictations completed (%.0f s)\n", done, dictations,
              std::chrono::duration<double>(Clock::now() - started).count());
  settle();
  char title[96];
  std::snprintf(title, sizeof title, "at rest, main window hidden, after %d dictations", dictations);
  print_pss(title, app);

  // One long hold: what the recording costs while it runs, and whether it is given back.
  int long_hold = 250;
  if (const char* seconds = std::getenv("BRINDLEX_BENCH_LONG_HOLD")) long_hold = std::max(0, std::atoi(seconds));
  if (long_hold > 0) {
    print_main_memory("before a long recording", app);
    const std::size_t completed = count(rig.log(), "dictation complete");
    const std::size_t errors = count(rig.log(), "ERROR: ");
    run_command({"xdotool", "keydown", "ctrl+shift+space"});
    const auto pressed = Clock::now();
    run_command({"paplay", "--device=vmic_sink", phrase.string()});
    for (const int look : {60, 250}) {
      if (look > long_hold) continue;
      std::this_thread::sleep_until(pressed + std::chrono::seconds(look));
      char during[64];
      std::snprintf(during, sizeof during, "%d s into the recording", look);
      print_main_memory(during, app);
    }
    std::this_thread::sleep_until(pressed + std::chrono::seconds(long_hold));
    run_command({"xdotool", "keyup", "space"});
    run_command({"xdotool", "keyup", "ctrl+shift"});
    const bool ended = wait_for(
        [&] { return count(rig.log(), "dictation complete") > completed || count(rig.log(), "ERROR: ") > errors; },
        60s);
    settle();
    char after[96];
    std::snprintf(after, sizeof after, "after the %d s recording%s", long_hold, ended ? "" : " (still not done)");
    print_main_memory(after, app);
  }
  return 0;
}
