// The Vocabulary panel's commands as the page calls them, at 1,000 and at 10,000 words and as
// many corrections on disk: get_vocabulary (with its reply envelope), add_vocab_word and
// add_vocab_words with a list of 1,000 new words, each through the command table and the
// command queue. Then where one add's time goes at 10,000: reading the file, the record reader,
// the duplicate checks, the pretty printer and the flushed save. Medians of a few runs; the
// figures go to standard output and never fail the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_core/atomic_file.h"
#include "app_core/command_table.h"
#include "app_core/library_files.h"
#include "app_core/page_bridge.h"
#include "app_core/settings_commands.h"
#include "common/case_index.h"
#include "personal_library/personal_library_commands.h"
#include "records/records.h"
#include "support/fake_runtime.h"
#include "support/test_app.h"

using namespace brindlex;

namespace {

constexpr int kRuns = 5;

// Wall time and the calling thread's processor time (user and system) of one run, in ms. On a
// busy machine the processor time shows the work itself; the wall time adds the waits (fsync, a
// turn on a processor).
struct Time {
  double wall = 0;
  double cpu = 0;
};

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Medians of a few runs, each figure on its own.
Time median_ms(const std::function<void()>& run, int runs = kRuns) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    run();
    walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpus.push_back(thread_cpu_ms() - cpu_start);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void print(const char* what, Time time, const std::string& note = "") {
  std::printf("  %-40s %8.1f ms wall %8.1f ms processor%s\n", what, time.wall, time.cpu, note.c_str());
}

records::Vocabulary stored_vocabulary(std::size_t size) {
  records::Vocabulary vocabulary;
  for (std::size_t i = 1; i <= size; ++i) {
    vocabulary.words.push_back("Word " + std::to_string(i));
    vocabulary.corrections.push_back({"heard " + std::to_string(i), "meant " + std::to_string(i)});
  }
  return vocabulary;
}

class Bench {
 public:
  explicit Bench(std::size_t size) {
    register_settings_commands(table_);
    register_personal_library_commands(table_);
    t_.app().services.runtime = &runtime_;
    (void)save_vocabulary(t_.app(), stored_vocabulary(size));
  }

  // One call as the page bridge makes it: the body on the queue, then the reply envelope text.
  std::size_t call(std::string_view name, CommandValue args) {
    std::optional<std::string> envelope;
    table_.invoke(t_.app(), name, args, [&](Result<CommandValue> result) {
      if (!result)
        std::printf("  %.*s failed: %s\n", static_cast<int>(name.size()), name.data(), result.error().c_str());
      envelope = reply_envelope(result);
    });
    if (!envelope) std::printf("  %.*s did not answer\n", static_cast<int>(name.size()), name.data());
    return envelope ? envelope->size() : 0;
  }

  App& app() { return t_.app(); }

 private:
  testing::TestApp t_;
  testing::FakeRuntime runtime_{testing::FakeRuntime::Mode::Inline};
  CommandTable table_;
};

void commands_at(std::size_t size) {
  Bench bench(size);
  std::size_t reply_bytes = 0;
  const Time get = median_ms([&] { reply_bytes = bench.call("get_vocabulary", CommandValue::object()); });
  int added = 0;
  const Time add = median_ms([&] { bench.call("add_vocab_word", {{"word", "Fresh " + std::to_string(added++)}}); });
  int list = 0;
  const Time add_list = median_ms([&] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "Bulk " + std::to_string(list) + " " + std::to_string(i) + "\n";
    ++list;
    bench.call("add_vocab_words", {{"text", text}});
  });
  std::printf("%zu words and %zu corrections:\n", size, size);
  char reply[64];
  std::snprintf(reply, sizeof reply, "  (reply %zu bytes)", reply_bytes);
  print("get_vocabulary", get, reply);
  print("add_vocab_word", add);
  print("add_vocab_words (1,000 new words)", add_list);
}

// The steps one add goes through, each on its own.
void add_steps_at(std::size_t size) {
  Bench bench(size);
  const auto path = vocabulary_path(bench.app()).value();
  std::string text;
  const Time read = median_ms([&] { text = read_whole_file(path).value().value(); });
  records::Vocabulary parsed;
  const Time parse = median_ms([&] { parsed = records::vocabulary_from_json(text).value(); });
  const Time clean = median_ms([&] {
    records::Vocabulary out;
    out.words = dedupe_words(parsed.words);
    out.corrections = dedupe_corrections(parsed.corrections);
  });
  std::string encoded;
  const Time encode =
      median_ms([&] { encoded = records::serialize_vocabulary(parsed, records::JsonForm::pretty).value(); });
  const auto scratch = path.parent_path() / "bench-copy.json";
  const Time save = median_ms([&] { (void)write_file_atomically(scratch, encoded); });
  const Time reply = median_ms([&] { (void)reply_envelope(records::to_json_value(parsed)); });
  std::printf("one add at %zu words and %zu corrections (%zu-byte file), step by step:\n", size, size, text.size());
  print("read the file", read);
  print("record reader", parse);
  print("duplicate checks (words, corrections)", clean);
  print("pretty printer", encode);
  print("save (temporary file, fsync, rename)", save);
  print("get_vocabulary's reply envelope", reply);
}

}  // namespace

int main() {
  commands_at(1000);
  commands_at(10000);
  add_steps_at(10000);
  return 0;
}
