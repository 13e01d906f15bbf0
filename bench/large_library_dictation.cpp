// A dictation with 10,000 entries in every list (vocabulary words, corrections, snippets and
// templates, shaped as bench/personal_library_sizes.cpp writes them), each figure beside the
// empty library's in the same run:
//   - the local passes of the pipeline on a 20,000-character dictation (professional mode): the
//     real pipeline and text passes, the library lists, provider and paste answered in memory;
//   - inside scripts/with-test-session, through the real program (fake provider over TLS,
//     XTest hotkey, espeak-ng speech into "vmic"): hotkey release → speech-to-text request
//     received, and the main process's anonymous memory at rest after start-up and after the
//     dictations (BRINDLEX_BENCH_DICTATIONS, default 6).
// Build brindlex, brindlex_fake_provider and brindlex_target_window first. Prints figures; never
// fails on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app_core/library_files.h"
#include "dictation/pipeline.h"
#include "dictation/pipeline_ports.h"
#include "e2e/dictation/road_rig.h"
#include "records/records.h"
#include "support/library_shape.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "unit/dictation/pipeline/fake_pipeline_ports.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace brindlex;

namespace {

// Size of each filled list, and also the range dictation() draws entry numbers from, so every
// entry it speaks exists in the full library.
constexpr std::size_t kSize = 10000;
constexpr std::size_t kDictationChars = 20000;

struct Library {
  records::Vocabulary vocabulary;
  std::vector<records::Snippet> snippets;
  std::vector<records::Template> templates;
};

// Each list has its own count and a count of 0 leaves it empty, so one list can be filled while
// the others stay out of the figure. Entry i depends on i alone, which lets dictation() speak an
// entry by drawing its number, without holding the library.
Library library(std::size_t words, std::size_t corrections, std::size_t snippets, std::size_t templates) {
  Library l;
  for (std::size_t i = 0; i < words; ++i) l.vocabulary.words.push_back(testing::library_word(i) + "Net");
  for (std::size_t i = 0; i < corrections; ++i)
    l.vocabulary.corrections.push_back({"heard " + testing::library_word(i), "Fixed " + testing::library_word(i)});
  for (std::size_t i = 0; i < snippets; ++i)
    l.snippets.push_back({"insert " + testing::library_word(i), std::string(40, 'x') + std::to_string(i)});
  for (std::size_t i = 0; i < templates; ++i)
    l.templates.push_back({"Template " + testing::library_word(i), "Body " + std::to_string(i)});
  return l;
}

std::size_t char_count(const std::string& s) {
  // Counts the bytes that start a UTF-8 character: continuation bytes have the form 10xxxxxx and
  // are skipped. "über" is 5 bytes but counts as 4. The mask works whether char is signed or not.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// About 20,000 characters of dictation: plain words, vocabulary words heard lower-cased and split,
// heard forms of corrections, non-ASCII words and the spoken commands of the professional mode.
std::string dictation() {
  static const char* const common[] = {"the",     "patient", "was",    "seen", "today", "and",   "reports",
                                       "no",      "pain",    "since",  "last", "visit", "we",    "discussed",
                                       "plan",    "with",    "family", "who",  "agree", "to",    "continue",
                                       "current", "dose",    "über",   "café", "naïve", "straße"};
  constexpr std::size_t kCommon = sizeof common / sizeof common[0];
  // The fixed seed repeats the same draws on each run with the same standard library, so figures
  // from two builds are taken on the same text. Adding or reordering a draw below changes all the
  // text after it.
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, 99);
  std::uniform_int_distribution<std::size_t> entry(0, kSize - 1);
  std::string text;
  // The length is checked before a piece is added, so the text ends at or slightly above 20,000
  // characters, never below. Recounting the whole text each time is slow but happens outside the
  // timed part.
  while (char_count(text) < kDictationChars) {
    const std::size_t r = pick(rng);
    std::string piece;
    // r is uniform over 0 to 99, so each limit reads as a percentage: 4% split vocabulary words,
    // 3% corrections, 1% for each of the four spoken commands, and the remaining 89% plain words.
    if (r < 4) {
      std::string w = testing::library_word(entry(rng)) + "net";
      std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // An entry stored as "AbcdNet" is spoken as "ab cdnet", so a plain comparison of words
      // cannot find it and the matching has to join the pieces. The added "net" guarantees at
      // least three characters, so both halves are non-empty.
      piece = w.substr(0, 2) + " " + w.substr(2);
    } else if (r < 7) {
      piece = "heard " + testing::library_word(entry(rng));
    } else if (r < 8) {
      piece = "five hundred milligrams";
    } else if (r < 9) {
      piece = "new line";
    } else if (r < 10) {
      piece = "full stop";
    } else if (r < 11) {
      piece = "new paragraph heading " + std::string(common[pick(rng) % kCommon]) + " colon";
    } else {
      piece = common[pick(rng) % kCommon];
      // Only r from 96 to 99 gets here with a comma, about 4% of all pieces, so some words meet
      // the passes with punctuation attached.
      if (r > 95) piece += ",";
    }
    text += (text.empty() ? "" : " ") + piece;
  }
  return text;
}

// The pipeline's provider and paste, answered in memory: the cleanup gives the text back as sent.
class LocalPorts : public testing::FakePipelinePorts {
 public:
  // Returning the text unchanged keeps provider time out of the figure and hands the later passes
  // the full-length dictation.
  Result<std::string> format_transcript(PipelineProvider, const std::string&, const std::string& text,
                                        const std::optional<std::string>&) override {
    return text;
  }
};

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: with six figures it is the fourth smallest. No figures give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One pipeline run on the dictation, from lock to paste; the median of a few runs.
double local_passes_ms(const Library& l, const std::string& transcript, std::size_t& output_bytes) {
  testing::TestApp t;
  LocalPorts ports;
  ports.mode = "professional";
  ports.vocabulary.words = l.vocabulary.words;
  for (const auto& c : l.vocabulary.corrections) ports.vocabulary.corrections.push_back({c.from, c.to});
  for (const auto& s : l.snippets) ports.snippets.push_back({s.trigger, s.expansion});
  ports.transcripts[PipelineProvider::groq] = {transcript};
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    // Cleared before the clock starts, so the output size read below belongs to this run and a run
    // that delivers nothing reports 0 bytes.
    ports.journal.clear();
    ports.delivered.clear();
    const auto start = Clock::now();
    auto shown = run_pipeline(t.app(), ports, real_transcript_passes());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!shown) std::printf("  pipeline failed: %s\n", shown.error().c_str());
    output_bytes = ports.delivered.empty() ? 0 : ports.delivered.back().size();
  }
  return median(ms);
}

void local_figures() {
  const std::string transcript = dictation();
  struct Shape {
    const char* name;
    Library library;
  };
  // The empty library has to come first, because its time is the baseline for the rows after it.
  // Filling one list at a time shows which pass a slowdown comes from. Templates have no row of
  // their own since local_passes_ms does not hand them to the ports.
  const std::vector<Shape> shapes = {
      {"empty library", library(0, 0, 0, 0)},
      {"10,000 words", library(kSize, 0, 0, 0)},
      {"10,000 corrections", library(0, kSize, 0, 0)},
      {"10,000 snippets", library(0, 0, kSize, 0)},
      {"10,000 of everything", library(kSize, kSize, kSize, kSize)},
  };
  std::printf("local passes of a %zu-character dictation (%zu bytes), professional mode, median of 5:\n",
              char_count(transcript), transcript.size());
  double empty = 0;
  for (const Shape& shape : shapes) {
    std::size_t output = 0;
    const double ms = local_passes_ms(shape.library, transcript, output);
    // Compares pointers, not text: it holds for the first shape because that is the very same
    // element. The baseline is set before the row is printed, so the first row shows +0.0.
    if (shape.name == shapes.front().name) empty = ms;
    std::printf("  %-22s %8.1f ms  (+%.1f ms over the empty library; output %zu bytes)\n", shape.name, ms, ms - empty,
                output);
  }
}

// --- through the real program -----------------------------------------------------------------

double anonymous_mib(pid_t pid) {
  std::istringstream lines(road::slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    // The label is 8 characters long; stod then skips the blanks and stops before the unit. The
    // kernel reports kB, so 204800 becomes 200 MiB. Without such a line, for example when the
    // process has gone, the result is 0.
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024;
  }
  return 0;
}

struct RoadFigures {
  bool ran = false;
  std::vector<double> release_to_request_ms;
  double anonymous_after_start = 0;
  double anonymous_after_dictations = 0;
  int completed = 0;
};

RoadFigures road_figures(const Library& l, int dictations) {
  RoadFigures f;
  // Declared before the rig so that it is destroyed after it: the program's folder must outlive
  // the program.
  testing::TempDir dir;
  {
    // The files as the program writes them, in the data folder the program will use.
    testing::TestApp writer;
    (void)save_vocabulary(writer.app(), l.vocabulary);
    (void)save_snippets(writer.app(), l.snippets);
    (void)save_templates(writer.app(), l.templates);
    const road::fs::path data = dir.path() / "appdata" / "app.brindlex.desktop";
    // The files have to be in place before the rig below is constructed, so that the program
    // starts with this library.
    road::fs::create_directories(data);
    for (const char* name : {"vocabulary.json", "snippets.json", "templates.json"}) {
      if (road::fs::exists(writer.file(name))) road::fs::copy_file(writer.file(name), data / name);
    }
  }
  road::RoadRig rig(dir.path());
  if (!rig.failure.empty()) {
    std::printf("  could not start: %s\n", rig.failure.c_str());
    return f;
  }
  f.ran = true;
  // Start-up and dictation leave work that still moves the memory figure; the pause lets it calm
  // down before each reading.
  const auto settle = [] { std::this_thread::sleep_for(5s); };
  settle();
  f.anonymous_after_start = anonymous_mib(rig.app_pid());
  for (int run = 0; run < dictations; ++run) {
    rig.clear_target();
    // The logs keep growing across runs, so a new event shows as a higher count. With 2 requests
    // before the dictation, the wait below ends at the third. Both counts must be taken before the
    // hotkey is pressed.
    const std::size_t requests_before = road::count(rig.provider_log(), "/v1/audio/transcriptions");
    const std::size_t completed_before = road::count(rig.log(), "dictation complete");
    Clock::time_point released;
    // The callback notes the moment of release while dictate is still running, so whatever dictate
    // does afterwards is part of the measured time.
    if (!rig.dictate(true, [&] { released = Clock::now(); })) {
      std::puts("  xdotool or paplay failed");
      return f;
    }
    if (!road::wait_for([&] { return road::count(rig.provider_log(), "/v1/audio/transcriptions") > requests_before; },
                        30s, 1ms)) {
      std::printf("  run %d: no speech-to-text request\n", run);
      continue;
    }
    // Read before waiting for completion, so the figure ends at the request. A run that never
    // completes still keeps its figure here and is only missing from the completed count.
    f.release_to_request_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - released).count());
    // Also keeps the runs apart: the next one clears the target and presses the hotkey only after
    // this dictation has finished or 30 seconds have passed.
    if (road::wait_for([&] { return road::count(rig.log(), "dictation complete") > completed_before; }, 30s)) {
      ++f.completed;
    }
    std::this_thread::sleep_for(500ms);
  }
  settle();
  f.anonymous_after_dictations = anonymous_mib(rig.app_pid());
  return f;
}

void road_figures() {
  int dictations = 6;
  // atoi gives 0 for text that is not a number, so "abc", "0" and "-3" all end up as one
  // dictation.
  if (const char* count = std::getenv("BRINDLEX_BENCH_DICTATIONS")) dictations = std::max(1, std::atoi(count));
  std::printf("through the real program, %d dictations each:\n", dictations);
  // Each call owns its rig and folder and releases them on return, so the two programs never run
  // side by side and do not disturb each other's figures.
  const RoadFigures empty = road_figures(library(0, 0, 0, 0), dictations);
  const RoadFigures full = road_figures(library(kSize, kSize, kSize, kSize), dictations);
  if (!empty.ran || !full.ran) return;
  auto row = [](const char* what, double e, double f, const char* unit) {
    std::printf("  %-47s empty %8.1f %s   10,000 of everything %8.1f %s   (+%.1f)\n", what, e, unit, f, unit, f - e);
  };
  row("release -> speech-to-text request (median)", median(empty.release_to_request_ms),
      median(full.release_to_request_ms), "ms");
  row("main process anonymous memory after start", empty.anonymous_after_start, full.anonymous_after_start, "MiB");
  row("main process anonymous memory after dictations", empty.anonymous_after_dictations,
      full.anonymous_after_dictations, "MiB");
  std::printf("  completed dictations: empty %d, 10,000 of everything %d\n", empty.completed, full.completed);
}

}  // namespace

int main() {
  // Must come before the first output. Line buffering shows each row as soon as it is finished
  // even when the output goes to a pipe, which matters in a run this long.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Runs first because it needs neither the session nor the built program, so these figures appear
  // even where the rest is skipped.
  local_figures();
  if (std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) {
    std::puts("(release -> request and memory at rest: run inside scripts/with-test-session)");
    return 0;
  }
  road_figures();
  return 0;
}
