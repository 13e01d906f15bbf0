/*
 * Records through the real PulseAudio capture and checks the audio and the messages that come out
 * of it. Most tests point the app's audio service at a capture, start a recording, play synthetic
 * speech into a null sink, wait until the live buffer has caught up, then take the WAV and measure
 * its loudness. The fixture talks to the session's sound server; tests that need missing sources,
 * other sample formats, a killed or a frozen server start a private one with its own socket. While
 * a recording runs, the app's recorder is read under recorder_mutex and its samples under their
 * own mutex.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "app_core/command_table.h"
#include "dictation/hotkey_commands.h"
#include "dictation/microphone.h"
#include "dictation/recording_wav.h"
#include "platform/linux/asio_runtime.h"
#include "platform/linux/pulse_audio_capture.h"
#include "support/fake_main_thread.h"
#include "support/fake_shell.h"
#include "support/test_app.h"
#include "support/wait_until.h"

// POSIX leaves this declaration to the program. Children get this environment unless a caller of
// start_quietly passes another.
extern char** environ;

namespace brindlex {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Starts a program (looked up in PATH) with its output thrown away; its process id, or -1.
pid_t start_quietly(std::vector<std::string> args, char* const* env = environ) {
  // posix_spawnp wants a null-terminated array of mutable pointers. They point into args, which
  // was taken by value and so outlives the spawn call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen in the child only, so the test's own output stays as it is.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The return value is an error number, with 0 for success; pid has a meaning only in that case.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs a program to its end; its exit status, or -1.
int run(std::vector<std::string> args) {
  const pid_t pid = start_quietly(std::move(args));
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and also gives -1, so a comparison with 0 covers
  // a failed start, a crash and an ordinary error.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output of a shell command without its last line end, or "".
std::string output_of(const std::string& command) {
  // The command goes through the shell, so it may hold redirects, and its arguments are split at
  // spaces.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    // fgets stops at a line end or after 511 characters; the pieces of a longer line are joined
    // again in out.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// pactl info has to connect to the server to succeed, so its exit status tells whether the server
// answers.
bool sound_server_running() { return run({"pactl", "info"}) == 0; }

// Reads a little-endian 32-bit field, the byte order of WAV headers; at + 3 must lie inside b. The
// bytes 80 3E 00 00 give 0x3E80, which is 16000. The top byte is made unsigned before the shift
// because it could otherwise reach the sign bit of an int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Peak and RMS of the samples of a 16-bit mono WAV, and its length.
struct Loudness {
  int peak = 0;
  double rms = 0;
  double seconds = 0;
};
// Expects the samples to start at byte 44, after a plain WAV header, so wav must hold at least
// those 44 bytes. A WAV of 32,044 bytes has 16,000 samples and lasts 1 s.
Loudness loudness_of(const std::vector<std::uint8_t>& wav) {
  Loudness l;
  double sum = 0;
  const std::size_t n = (wav.size() - 44) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // The low byte comes first, and the cast restores the sign: FF FF becomes -1, not 65535.
    const auto s = static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
    // Squares are summed as doubles: one can reach 2^30, so an int could overflow at the second
    // full-scale sample.
    sum += static_cast<double>(s) * s;
    // Taken as an int, so -32768 counts as 32768, which 16 bits could not hold.
    l.peak = std::max(l.peak, std::abs(static_cast<int>(s)));
  }
  // A WAV with no samples gives 0 instead of a division by zero.
  l.rms = n > 0 ? std::sqrt(sum / n) : 0;
  l.seconds = static_cast<double>(n) / 16000.0;
  return l;
}

// What the live recording holds so far: its length and its loudest sample (before any gain).
struct LiveRecording {
  double seconds = 0;
  float peak = 0;
};
// Copies the two shared pointers under recorder_mutex and reads the samples under their own mutex
// afterwards, so the recorder is not locked during the conversion. The copies keep the buffer
// alive even if the recorder lets go of it meanwhile.
LiveRecording live_recording(App& app) {
  std::shared_ptr<std::mutex> samples_mutex;
  std::shared_ptr<RecordingBuffer> samples;
  {
    std::lock_guard lock(dictation_state(app).recorder_mutex);
    const Recorder& r = dictation_state(app).recorder;
    samples_mutex = r.samples_mutex;
    samples = r.samples;
  }
  LiveRecording live;
  std::lock_guard lock(*samples_mutex);
  // The whole buffer is converted on each call, so the length does not depend on the source's
  // rate: 8000 converted values are 0.5 s.
  const std::vector<float> converted = samples->converted();  // 16 kHz mono
  live.seconds = static_cast<double>(converted.size()) / 16000.0;
  for (const float sample : converted) live.peak = std::max(live.peak, std::fabs(sample));
  return live;
}

// Waits until the live recording is `seconds` long: the sound server hands the last of what was
// played over in blocks, later on a busy machine.
::testing::AssertionResult recorded_for(App& app, double seconds) {
  // The capture keeps running while this waits and goes on to record silence, so the wanted length
  // is reached even after playback has ended.
  return testing::wait_until(
      "the live recording to be " + std::to_string(seconds) + " s long",
      [&] { return live_recording(app).seconds >= seconds; }, 30s);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Speech from espeak-ng into a WAV file.
std::filesystem::path speak(const std::filesystem::path& folder, const std::string& words) {
  // The name depends only on the length of the text, so two texts of equal length in one folder
  // write to the same file.
  const auto file = folder / ("speech-" + std::to_string(words.size()) + ".wav");
  // An empty path reports the failure; callers check for it before they play the file.
  if (run({"espeak-ng", "-w", file.string(), words}) != 0) return {};
  return file;
}

// Gives each test an app whose audio service is a capture on the session's server. The app holds
// only a pointer to it, so a test can put a capture of its own in its place.
class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside a test session a missing server skips the test; inside one it is a failure.
    // GTEST_SKIP and a failed ASSERT both return from SetUp, and googletest then leaves out the
    // test body.
    if (std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) {
      if (!sound_server_running()) GTEST_SKIP() << "no sound server (run inside scripts/with-test-session)";
    } else {
      // The session's server is there; a loaded machine may only be slow to answer.
      ASSERT_TRUE(
          testing::wait_until("the sound server to answer", sound_server_running, {.bound = 60s, .pause = 10ms}))
          << "the session's sound server does not answer";
    }
    t.app().services.audio = &capture;
  }
  testing::TestApp t;
  platform::PulseAudioCapture capture;
};

TEST_F(PulseCapture, TheDefaultSourceAndItsFormat) {
  // The result holds an optional, so a failed question and a server without a microphone are
  // separate outcomes. Both are checked before the double dereference below.
  auto found = capture.default_input_device();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  const platform::InputDevice device = **found;
  EXPECT_EQ(device.id, output_of("pactl get-default-source"));
  auto config = capture.default_input_config(device);
  ASSERT_TRUE(config) << config.error();
  // These numbers describe the session's default source, so they must change together with the
  // setup of that session.
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  const auto f = config->format;
  EXPECT_TRUE(f == platform::SampleFormat::F32 || f == platform::SampleFormat::I16) << sample_format_name(f);
}

TEST_F(PulseCapture, RecordsSpeechPlayedIntoTheSource) {
  const auto speech = t.temp.path() / "speech.wav";
  ASSERT_EQ(run({"espeak-ng", "-w", speech.string(), "Testing the microphone of the dictation engine."}), 0);
  std::ifstream in(speech, std::ios::binary);
  std::vector<std::uint8_t> spoken((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(spoken.size(), 44u);
  // Byte 28 of a WAV header holds the bytes per second. With 88,200 bytes of sound at 44,100 bytes
  // a second, the speech lasts 2 s.
  const double spoken_seconds = static_cast<double>(spoken.size() - 44) / (u32_at(spoken, 28));

  ASSERT_TRUE(start_recording(t.app()));
  EXPECT_THAT(t.log_text(), HasSubstr("recording started"));
  // The clock starts once the recording runs. When the buffer is as long as the time that had
  // passed at the end of paplay, it covers the playback.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"paplay", "--device=vmic_sink", speech.string()}), 0);
  ASSERT_TRUE(recorded_for(t.app(), seconds_since(started)));
  // Upper limit for the length of the WAV, with 0.7 s of room for sound from before the clock
  // started and from the moments until the recording is taken.
  const double recorded_seconds = seconds_since(started) + 0.7;

  std::lock_guard lock(dictation_state(t.app()).recorder_mutex);
  Recorder& recorder = dictation_state(t.app()).recorder;
  // The recorder keeps the source's own rate and channels; the change to 16 kHz mono shows only in
  // the WAV.
  EXPECT_EQ(recorder.sample_rate, 48000u);
  EXPECT_EQ(recorder.channels, 2u);
  auto wav = take_recording_wav(recorder);
  ASSERT_TRUE(wav) << wav.error();
  // Taking the WAV also ends the stream.
  EXPECT_EQ(recorder.stream, nullptr);
  // In the WAV header, byte 24 holds the sample rate and byte 40 the size of the sample data.
  EXPECT_EQ(u32_at(*wav, 24), 16000u);
  EXPECT_EQ(u32_at(*wav, 40), wav->size() - 44);
  // 16,000 samples a second of two bytes each make 32,000 bytes a second.
  const double seconds = static_cast<double>(wav->size() - 44) / 32000.0;
  EXPECT_GT(seconds, spoken_seconds * 0.8) << "spoken " << spoken_seconds;
  EXPECT_LT(seconds, recorded_seconds + 0.1);

  // The speech is in there: loud after the gain.
  const Loudness loud = loudness_of(*wav);
  // A single click could reach this peak, about 61% of full scale; the RMS check below asks for
  // sound that lasts.
  EXPECT_GT(loud.peak, 20000);
  EXPECT_GT(loud.rms, 1000.0);
}

// Two tests expect exactly this text: one whose server never existed and one whose server was
// killed.
constexpr std::string_view kServerDown =
    "Could not open the microphone: the sound server is not running (Connection refused)";

TEST_F(PulseCapture, WithoutASoundServerTheMessageSaysSo) {
  // Nothing listens at this path in the test's own folder, so connecting fails even while the
  // session's server runs.
  platform::PulseAudioCapture nowhere("unix:" + (t.temp.path() / "no-server").string());
  t.app().services.audio = &nowhere;
  EXPECT_FALSE(nowhere.default_input_device());
  auto r = start_recording(t.app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kServerDown);
  EXPECT_THAT(t.log_text(), HasSubstr("recording FAILED to start: " + std::string(kServerDown)));
  // A failed start must leave no stream behind, as the same app starts again below.
  EXPECT_EQ(dictation_state(t.app()).recorder.stream, nullptr);

  // The next dictation works once a microphone is there.
  t.app().services.audio = &capture;
  ASSERT_TRUE(start_recording(t.app()));
}

// A sound server of this test's own (so it can lack sources or go away without touching the
// shared session): no source at all, only an output's monitor, or a virtual microphone.
class PrivatePulseServer {
 public:
  // With monitor_only there is just a null sink, whose monitor carries what is played. With
  // microphone that monitor is also remapped into a source of its own.
  enum class Sources { none, monitor_only, microphone };

  // `format`: the sample format of the sink and the microphone ("s24le"...), else the server's.
  PrivatePulseServer(const std::filesystem::path& dir, Sources sources, std::string format = {}) : dir_(dir) {
    // The leading space separates this from the module argument before it: "s24le" becomes "
    // format=s24le".
    const std::string format_arg = format.empty() ? "" : " format=" + format;
    std::filesystem::create_directories(dir_ / "run");
    // This replaces all permission bits, so group and others lose access to the runtime folder.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    socket_ = (dir_ / "native").string();
    // With -n the server loads no default script and has just the modules named here. Without
    // daemonizing it stays a direct child, so pid_ is the server itself and can be signalled and
    // waited for. The idle time of -1 keeps it up while no client is connected.
    std::vector<std::string> args = {"pulseaudio",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "-n",
                                     "--use-pid-file=no",
                                     "--disable-shm=yes",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    if (sources != Sources::none) {
      args.push_back("-L");
      args.push_back("module-null-sink sink_name=private_sink rate=48000 channels=2" + format_arg);
    }
    // Loaded after the sink because its master is the sink's monitor. What is played into
    // private_sink is therefore heard on private_mic.
    if (sources == Sources::microphone) {
      args.push_back("-L");
      args.push_back("module-remap-source master=private_sink.monitor source_name=private_mic" + format_arg);
    }
    // The server gets just these variables, so settings from the user's home or the session's
    // environment do not reach it. The env pointers below point into these strings, which must
    // live until the spawn is done.
    std::vector<std::string> env_text = {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // A failed start leaves pid_ at -1 and ready_ at false. The constructor reports neither by
    // itself, so a test checks ready() first.
    pid_ = start_quietly(std::move(args), env.data());
    // Up to 60 s: on a starved machine the sound server can take many seconds to come up.
    if (pid_ > 0) {
      ready_ = static_cast<bool>(testing::wait_until("the private sound server to answer",
                                                     [&] {
                                                       return run({"pactl", "--server=" + server(), "info"}) == 0;
                                                     },
                                                     {.bound = 60s, .pause = 10ms}));
    }
  }
  ~PrivatePulseServer() { stop(); }
  // Waits until the process has ended, so the server is gone on return and leaves no zombie.
  // Setting pid_ to -1 turns a second call, such as the destructor's, into nothing; the old id
  // could belong to another process by then.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }
  // For signals that should not end the server. After stop() it is -1, which kill() takes as every
  // process the caller may signal, so it must not be passed on then.
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(PulseCapture, AServerWithoutAnySourceHasNoMicrophone) {
  // Both servers must lead to the same message: the monitor of an output is a source to the server
  // but does not count as a microphone.
  for (auto sources : {PrivatePulseServer::Sources::none, PrivatePulseServer::Sources::monitor_only}) {
    const auto dir = t.temp.path() / (sources == PrivatePulseServer::Sources::none ? "bare" : "monitor");
    PrivatePulseServer server(dir, sources);
    ASSERT_TRUE(server.ready());
    platform::PulseAudioCapture capture_there(server.server());
    t.app().services.audio = &capture_there;
    auto r = start_recording(t.app());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No default microphone was found. Check Microphone permission and try again.");
  }
}

// Sources whose own format we do not take are recorded in float, converted by the server.
TEST_F(PulseCapture, SourcesIn24And32BitIntegersRecordSpeech) {
  const auto speech = speak(t.temp.path(), "Testing a microphone with many bits.");
  ASSERT_FALSE(speech.empty());
  for (const std::string format : {"s24le", "s32le"}) {
    SCOPED_TRACE(format);
    PrivatePulseServer server(t.temp.path() / format, PrivatePulseServer::Sources::microphone, format);
    ASSERT_TRUE(server.ready());
    // Makes sure that the source really runs in the wanted format; with another one, the test
    // could pass without a conversion.
    ASSERT_THAT(output_of("pactl --server=" + server.server() + " list short sources"),
                HasSubstr("private_mic\tmodule-remap-source.c\t" + format));
    platform::PulseAudioCapture there(server.server());
    t.app().services.audio = &there;
    auto found = there.default_input_device();
    ASSERT_TRUE(found && *found);
    auto config = there.default_input_config(**found);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->format, platform::SampleFormat::F32);

    // Taken before the start, so the wait below asks for slightly more than the recording's own
    // age; the running capture makes up the difference.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_recording(t.app()));
    ASSERT_EQ(run({"paplay", "--server=" + server.server(), "--device=private_sink", speech.string()}), 0);
    ASSERT_TRUE(recorded_for(t.app(), seconds_since(started)));
    std::lock_guard lock(dictation_state(t.app()).recorder_mutex);
    // This also ends the stream before the capture and the server of this pass are destroyed.
    auto wav = take_recording_wav(dictation_state(t.app()).recorder);
    ASSERT_TRUE(wav) << wav.error();
    const Loudness loud = loudness_of(*wav);
    EXPECT_GT(loud.seconds, 1.0);
    EXPECT_GT(loud.peak, 20000);
    EXPECT_GT(loud.rms, 1000.0);
  }
}

// The sound server dies while the user speaks: the user is told at once (log, error event,
// HUD), the part recorded so far is kept, the message says the server is down while it is,
// and the next dictation works once it is back.
TEST_F(PulseCapture, ASoundServerKilledMidRecordingIsReportedAndTheNextRecordingWorks) {
  // Work for the main thread waits in this fake until run_all, so the test decides when the HUD
  // and the events change.
  testing::FakeMainThread main;
  testing::FakeShell shell;
  t.app().services.main_thread = &main;
  t.app().services.shell = &shell;
  const auto speech = speak(t.temp.path(), "This dictation is long enough to be cut in the middle of what it says.");
  ASSERT_FALSE(speech.empty());
  const auto dir = t.temp.path() / "dying";
  auto server = std::make_unique<PrivatePulseServer>(dir, PrivatePulseServer::Sources::microphone);
  ASSERT_TRUE(server->ready());
  platform::PulseAudioCapture remote(server->server());
  t.app().services.audio = &remote;
  ASSERT_TRUE(start_recording(t.app()));
  main.run_all();
  ASSERT_TRUE(shell.windows["hud"].visible);

  const std::string player = "paplay --server=" + server->server() + " --device=private_sink " + speech.string();
  // Playback needs a thread of its own because this one watches the recording. Its output is
  // ignored, as paplay is cut off with the server. Until the join, checks use EXPECT: an ASSERT
  // could return early and destroy a joinable thread, which ends the program.
  std::thread speaking([&] { (void)output_of(player + " 2>/dev/null"); });
  // Cut in the middle: once some of the speech is in.
  EXPECT_TRUE(testing::wait_until(
      "some of the speech to be recorded",
      [&] {
        // Silence makes the recording longer too, so the peak is needed to show that the speech
        // itself has arrived.
        const LiveRecording live = live_recording(t.app());
        return live.seconds >= 0.6 && live.peak > 0.05f;
      },
      30s));
  ::testing::internal::CaptureStderr();
  // SIGKILL gives the server no chance to shut down in order or to remove its socket file.
  server->stop(SIGKILL);
  speaking.join();
  const std::string message =
      "Could not keep recording: the sound server stopped (Connection terminated). Only what was recorded before "
      "that will be transcribed.";
  ASSERT_TRUE(testing::wait_until("the capture to report the stopped server", [&] {
    return t.log_text().find("ERROR: " + message) != std::string::npos;
  })) << t.log_text();
  (void)::testing::internal::GetCapturedStderr();
  // Runs what the report queued for the main thread; the HUD and the event can be checked only
  // after this.
  main.run_all();
  EXPECT_FALSE(shell.windows["hud"].visible);
  ASSERT_FALSE(shell.events.empty());
  // The payload is the message as a JSON string, hence the added quotes.
  EXPECT_EQ(shell.events.back(), (std::pair<std::string, std::string>{"recording-error", "\"" + message + "\""}));
  {
    // The part before the cut is still there to be transcribed.
    std::lock_guard lock(dictation_state(t.app()).recorder_mutex);
    auto wav = take_recording_wav(dictation_state(t.app()).recorder);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(dictation_state(t.app()).recorder.stream, nullptr);
    const Loudness loud = loudness_of(*wav);
    // The cut came after at least 0.6 s had been recorded, which leaves 0.1 s of margin.
    EXPECT_GT(loud.seconds, 0.5);
    EXPECT_GT(loud.peak, 20000);
  }

  auto down = start_recording(t.app());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), kServerDown);

  // The killed server's socket file would be in the way of the new one. The same folder gives the
  // same address, so `remote` reaches the new server unchanged.
  std::filesystem::remove(dir / "native");
  PrivatePulseServer back(dir, PrivatePulseServer::Sources::microphone);
  ASSERT_TRUE(back.ready());
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_recording(t.app())) << t.log_text();
  ASSERT_EQ(run({"paplay", "--server=" + back.server(), "--device=private_sink", speech.string()}), 0);
  // paplay ends once the server has played the speech; the capture may still be behind.
  ASSERT_TRUE(recorded_for(t.app(), seconds_since(restarted)));
  std::lock_guard lock(dictation_state(t.app()).recorder_mutex);
  auto wav = take_recording_wav(dictation_state(t.app()).recorder);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_GT(loudness_of(*wav).peak, 20000);
}

// Runs a stream on a device the test picks, with a recorder of its own and without
// start_recording. The error callback keeps `this`, so a watch must outlive the stream it built.
struct StreamWatch {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> error;
  Recorder recorder;

  // The stream adds samples from its own side while the test counts, hence the lock.
  std::size_t samples() {
    std::lock_guard lock(*recorder.samples_mutex);
    return recorder.samples->values_received();
  }
  ::testing::AssertionResult grows() {
    // Counted at the call, so only samples that arrive afterwards let the wait succeed.
    const std::size_t before = samples();
    return testing::wait_until("the stream to deliver more samples", [&] { return samples() > before; });
  }
  Result<std::unique_ptr<platform::AudioStream>> build(platform::PulseAudioCapture& capture,
                                                       const platform::InputDevice& device,
                                                       const platform::InputConfig& config) {
    const CaptureTarget target = capture_target(recorder);
    // Rate and channels follow the source, but the format is float whatever config says, because
    // the callback takes floats.
    return capture.build_input_stream_f32(
        device, platform::InputConfig{config.sample_rate, config.channels, platform::SampleFormat::F32},
        [target](std::span<const float> b) { on_samples_f32(target, b); },
        [this](const std::string& text) {
          std::lock_guard lock(mutex);
          error = text;
          cv.notify_all();
        });
  }
};

TEST_F(PulseCapture, ASourceThatGoesAwayHandsTheStreamToTheDefaultSource) {
  // The process id keeps this name apart from that of another run on the same shared server.
  const std::string sink = "brindlex_gone_" + std::to_string(getpid());
  // load-module prints the index of the new module, which unload-module needs below; a failure
  // prints no index.
  const std::string module =
      output_of("pactl load-module module-null-sink sink_name=" + sink + " rate=44100 channels=1");
  ASSERT_FALSE(module.empty());
  // PulseAudio names the monitor source of a sink after the sink, with ".monitor" added.
  platform::InputDevice device{sink + ".monitor"};
  auto config = capture.default_input_config(device);
  ASSERT_TRUE(config) << config.error();
  // 44100 Hz mono differs from the default source's 48000 Hz stereo, which shows that the answer
  // is about this device.
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->channels, 1u);

  StreamWatch watch;
  auto stream = watch.build(capture, device, *config);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  ASSERT_EQ(run({"pactl", "unload-module", module}), 0);
  // The sound server moves the stream to the default source: the recording goes on.
  EXPECT_TRUE(watch.grows());
  // Empties the pointer inside the result, so the stream ends here, while the watch its callbacks
  // use still exists.
  stream->reset();
}

TEST_F(PulseCapture, AMissingSourceCannotBeBuilt) {
  platform::InputDevice device{"brindlex_no_such_source"};
  EXPECT_FALSE(capture.default_input_config(device));
  // The config is written by hand because the question above fails; the build has to notice the
  // missing source itself.
  auto stream = build_capture_stream_f32(capture, device, platform::InputConfig{48000, 2, platform::SampleFormat::F32},
                                         capture_target(dictation_state(t.app()).recorder));
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error(), HasSubstr("Could not build the microphone stream: "));
}

TEST_F(PulseCapture, TheRecordButtonNeverHoldsTheCallerWhileTheSoundServerIsStopped) {
  testing::FakeMainThread main;
  testing::FakeShell shell;
  t.app().services.main_thread = &main;
  t.app().services.shell = &shell;
  auto server =
      std::make_unique<PrivatePulseServer>(t.temp.path() / "stopped", PrivatePulseServer::Sources::microphone);
  ASSERT_TRUE(server->ready());
  platform::PulseAudioCapture remote(server->server());
  t.app().services.audio = &remote;
  platform::AsioRuntime runtime;
  t.app().services.runtime = &runtime;
  CommandTable table;
  register_hotkey_commands(table);

  // A stopped process keeps its socket open, so a client waits for an answer instead of getting an
  // error. That is the case in which a blocking call would hold its caller.
  ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
  // A worker writes the answer while this thread polls it, so both sides take this mutex.
  std::mutex mutex;
  std::optional<Result<CommandValue>> answer;
  ASSERT_TRUE(table.invoke(t.app(), "start_recording", CommandValue::object(), [&](Result<CommandValue> result) {
    std::lock_guard lock(mutex);
    answer = std::move(result);
  }));
  // Read while the server is still frozen and checked only after SIGCONT, so the server goes on
  // whatever the outcome.
  bool answered_inside_invoke = false;
  {
    std::lock_guard lock(mutex);
    answered_inside_invoke = answer.has_value();
  }
  ::kill(server->pid(), SIGCONT);
  // The caller (the main thread) did not wait for the stopped server: the answer follows from
  // a worker once the server is back.
  EXPECT_FALSE(answered_inside_invoke);
  ASSERT_TRUE(testing::wait_until(
      "the answer from a worker",
      [&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
      },
      30s));
  {
    std::lock_guard lock(dictation_state(t.app()).recorder_mutex);
    (void)take_recording_wav(dictation_state(t.app()).recorder);
  }
  // The runtime is local to this test while the fixture's app lives longer, so the workers are
  // shut down first and the app's pointer is cleared after that.
  runtime.shutdown();
  t.app().services.runtime = nullptr;
}

}  // namespace
}  // namespace brindlex
