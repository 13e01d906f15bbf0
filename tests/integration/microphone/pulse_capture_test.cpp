/*
 * Records through PulseAudio from running sound servers and checks the resulting WAV, the error
 * texts and the recovery after a failure. Most tests put a capture service into the app, call
 * start_recording and then read the shared recorder under its mutex; take_recording_wav ends the
 * recording and releases the stream. The suite uses the session's own server and skips when there
 * is none. Cases that need a server to lack sources or to die start a private one, and the case of
 * a vanishing source builds its stream directly around a separate recorder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "dictation/microphone.h"
#include "dictation/recording_wav.h"
#include "platform/linux/pulse_audio_capture.h"
#include "support/test_app.h"

// POSIX leaves this declaration to the program. Passing it on lets child programs such as pactl
// find the same sound server as the test.
extern char** environ;

namespace brindlex {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs a program to its end; its exit status, or -1.
int run(std::vector<std::string> args) {
  // posix_spawnp wants writable pointers with a null at the end. They point into args, which is
  // taken by value and lives until the function returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The result is an error number rather than -1, and pid is only set on success, so it must be
  // checked before waitpid.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program killed by a signal has no exit status and gives -1, the same as one that could not
  // be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output of a shell command without its last line end, or "".
std::string output_of(const std::string& command) {
  // A line longer than the buffer arrives in pieces and is joined again. Trailing line ends are
  // then removed until none is left, so the result can be compared directly with a name.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// pactl info must connect to succeed, so a missing server and a missing pactl both count as no
// sound server.
bool sound_server_running() { return run({"pactl", "info"}) == 0; }

// Reads a little-endian number, as WAV headers store them: bytes 80 3E 00 00 give 128 + 62 * 256 =
// 16000. The top byte is widened to unsigned before the shift, because 128 or more would not fit a
// signed int. The caller must make sure that four bytes exist at that position.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class PulseCapture : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests may rely on a server being
  // there. services.audio does not own the capture, and tests may point it elsewhere.
  void SetUp() override {
    if (!sound_server_running()) GTEST_SKIP() << "no sound server (run inside scripts/with-test-session)";
    t.app().services.audio = &capture;
  }
  testing::TestApp t;
  platform::PulseAudioCapture capture;
};

TEST_F(PulseCapture, TheDefaultSourceAndItsFormat) {
  auto device = capture.default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->id, output_of("pactl get-default-source"));
  auto config = capture.default_input_config(*device);
  ASSERT_TRUE(config) << config.error();
  // Rate and channel count are fixed by the test session's source, while the sample format may be
  // either of two.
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
  // Must come before the subtraction of the 44 header bytes, which would wrap round on a shorter
  // file.
  ASSERT_GT(spoken.size(), 44u);
  // Offset 28 holds the bytes per second, so the data size divided by it is the length: 88200
  // bytes at 44100 per second are 2 s.
  const double spoken_seconds = static_cast<double>(spoken.size() - 44) / (u32_at(spoken, 28));

  ASSERT_TRUE(start_recording(t.app()));
  EXPECT_THAT(t.log_text(), HasSubstr("recording started"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"paplay", "--device=vmic_sink", speech.string()}), 0);
  // Gives the end of the speech time to travel from the sink through the source into the recorder.
  std::this_thread::sleep_for(300ms);
  // The upper limit for the recording's length. The 0.7 s allow for sound captured before the
  // clock was read and between this line and the actual stop.
  const double recorded_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() + 0.7;

  // Held to the end of the test, because the recorder is shared state and is read and emptied
  // below.
  std::lock_guard lock(t.app().state.recorder_mutex);
  Recorder& recorder = t.app().state.recorder;
  EXPECT_EQ(recorder.sample_rate, 48000u);
  EXPECT_EQ(recorder.channels, 2u);
  auto wav = take_recording_wav(recorder);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(recorder.stream, nullptr);
  // The device delivers 48000 Hz stereo, but the WAV is converted to 16000 Hz. Offset 24 holds the
  // sample rate and offset 40 the size of the data.
  EXPECT_EQ(u32_at(*wav, 24), 16000u);
  EXPECT_EQ(u32_at(*wav, 40), wav->size() - 44);
  // 16000 mono samples of 2 bytes make 32000 bytes per second, so 96044 bytes in total are 3 s.
  const double seconds = static_cast<double>(wav->size() - 44) / 32000.0;
  EXPECT_GT(seconds, spoken_seconds * 0.8) << "spoken " << spoken_seconds;
  EXPECT_LT(seconds, recorded_seconds + 0.1);

  // The speech is in there: loud after the gain.
  double sum = 0;
  int peak = 0;
  const std::size_t n = (wav->size() - 44) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // The cast restores the sign: bytes 00 80 combine to 32768 and become -32768. The peak is
    // taken as int because the absolute value of that sample does not fit in 16 bits.
    const auto s = static_cast<std::int16_t>((*wav)[44 + 2 * i] | ((*wav)[45 + 2 * i] << 8));
    sum += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  EXPECT_GT(peak, 20000);
  // The peak alone could come from a single click; the root mean square shows that the sound
  // lasts.
  EXPECT_GT(std::sqrt(sum / n), 1000.0);
}

TEST_F(PulseCapture, WithoutAnySourceTheMicrophoneIsMissing) {
  // Nothing ever creates this socket, so connecting fails without touching the session's server.
  platform::PulseAudioCapture nowhere("unix:" + (t.temp.path() / "no-server").string());
  t.app().services.audio = &nowhere;
  EXPECT_FALSE(nowhere.default_input_device());
  auto r = start_recording(t.app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No default microphone was found. Check Microphone permission and try again.");
  EXPECT_THAT(t.log_text(),
              HasSubstr("recording FAILED to start: No default microphone was found. Check Microphone permission "
                        "and try again."));
  EXPECT_EQ(t.app().state.recorder.stream, nullptr);

  // The next dictation works once a microphone is there.
  t.app().services.audio = &capture;
  ASSERT_TRUE(start_recording(t.app()));
}

// A sound server of this test's own (so it can lack sources or go away without touching the
// shared session): no source at all, only an output's monitor, or a virtual microphone.
class PrivatePulseServer {
 public:
  enum class Sources { none, monitor_only, microphone };

  // Starts the daemon and waits until it answers. A failure does not throw but leaves ready()
  // false, so callers must check that first.
  PrivatePulseServer(const std::filesystem::path& dir, Sources sources) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "run");
    // A runtime directory is meant to be open to its owner only.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    socket_ = (dir_ / "native").string();
    // With -n the default modules stay out, so the server has just the sources chosen here.
    // Staying in the foreground keeps pid_ the daemon's own process, and the idle setting stops it
    // from quitting while no client is connected.
    std::vector<std::string> args = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                     "--use-pid-file=no", "--disable-shm=yes",
                                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    if (sources != Sources::none) {
      args.push_back("-L");
      args.push_back("module-null-sink sink_name=private_sink rate=48000 channels=2");
    }
    // The microphone is a remapped monitor of private_sink, so that sink has to be loaded first.
    // The block above does this for both values other than none.
    if (sources == Sources::microphone) {
      args.push_back("-L");
      args.push_back("module-remap-source master=private_sink.monitor source_name=private_mic");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // This replaces the inherited environment, so settings of the shared session, such as its
    // server address, do not reach the private daemon.
    std::vector<std::string> env_text = {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Up to 100 tries with 100 ms between them, so about 10 s plus the time pactl takes. A failed
    // spawn skips the loop.
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (run({"pactl", "--server=" + server(), "info"}) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  ~PrivatePulseServer() { stop(); }
  void stop() {
    // Makes a second call harmless, which the destructor needs after an explicit stop. It also
    // keeps -1 away from kill, where it would mean every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure the server is really gone when stop returns.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(PulseCapture, AServerWithoutAnySourceHasNoMicrophone) {
  // In the second round a source does exist, but it only monitors an output. Recording from it
  // would capture the computer's own sound, so it must not pass as a microphone.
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

TEST_F(PulseCapture, AServerThatGoesAwayMidRecordingReportsAndTheNextRecordingWorks) {
  auto server = std::make_unique<PrivatePulseServer>(t.temp.path() / "first", PrivatePulseServer::Sources::microphone);
  ASSERT_TRUE(server->ready());
  const std::string address = server->server();
  platform::PulseAudioCapture remote(address);
  t.app().services.audio = &remote;
  ASSERT_TRUE(start_recording(t.app()));
  ::testing::internal::CaptureStderr();
  server->stop();
  // The loss is noticed asynchronously, so the error line needs a moment to reach the captured
  // stderr.
  std::this_thread::sleep_for(500ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("microphone stream error: "));
  {
    // The recording ends as usual; the dead stream is dropped.
    std::lock_guard lock(t.app().state.recorder_mutex);
    auto wav = take_recording_wav(t.app().state.recorder);
    ASSERT_FALSE(wav);
    EXPECT_EQ(t.app().state.recorder.stream, nullptr);
  }
  // With no server there is no microphone; once one is back, the same capture service
  // reconnects and the next dictation starts.
  auto gone = start_recording(t.app());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No default microphone was found. Check Microphone permission and try again.");
  // The new server has to listen at the same address, and a socket file left by the first one
  // would be in its way. Removing a file that is not there is no error.
  std::filesystem::remove(t.temp.path() / "first" / "native");
  PrivatePulseServer back(t.temp.path() / "first", PrivatePulseServer::Sources::microphone);
  ASSERT_TRUE(back.ready());
  ASSERT_TRUE(start_recording(t.app()));
  std::lock_guard lock(t.app().state.recorder_mutex);
  EXPECT_NE(t.app().state.recorder.stream, nullptr);
  // The stream is released while its server and capture service still exist; both are locals that
  // end before the app does.
  t.app().state.recorder.stream.reset();
}

// Collects what a stream delivers, apart from the app's recorder. The error callback keeps a
// pointer to this object, so it must outlive the stream built from it.
struct StreamWatch {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> error;
  Recorder recorder;

  std::size_t samples() {
    // The stream may add samples at the same moment, so the size is read under the buffer's own
    // lock.
    std::lock_guard lock(*recorder.samples_mutex);
    return recorder.samples->size();
  }
  // Waits up to 5 s for more samples than there were on entry. Samples that arrived earlier do not
  // count, so a stalled stream gives false.
  bool grows() {
    const std::size_t before = samples();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (samples() <= before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  Result<std::unique_ptr<platform::AudioStream>> build(platform::PulseAudioCapture& capture,
                                                       const platform::InputDevice& device,
                                                       const platform::InputConfig& config) {
    const CaptureTarget target = capture_target(recorder);
    // The format is set to F32 whatever the config says, because the sample callback takes floats.
    // Rate and channels stay those of the source.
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
  // The process id keeps the name unique when several test runs share one sound server.
  const std::string sink = "brindlex_gone_" + std::to_string(getpid());
  const std::string module =
      output_of("pactl load-module module-null-sink sink_name=" + sink + " rate=44100 channels=1");
  // pactl prints the number of the loaded module, which is needed to unload it later; empty output
  // means loading failed.
  ASSERT_FALSE(module.empty());
  platform::InputDevice device{sink + ".monitor"};
  auto config = capture.default_input_config(device);
  ASSERT_TRUE(config) << config.error();
  // 44100 Hz mono differs from the default source's 48000 Hz stereo, so these checks would notice
  // if the wrong source had been asked.
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->channels, 1u);

  StreamWatch watch;
  auto stream = watch.build(capture, device, *config);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  ASSERT_EQ(run({"pactl", "unload-module", module}), 0);
  // The sound server moves the stream to the default source: the recording goes on.
  EXPECT_TRUE(watch.grows());
  stream->reset();
}

TEST_F(PulseCapture, AMissingSourceCannotBeBuilt) {
  platform::InputDevice device{"brindlex_no_such_source"};
  EXPECT_FALSE(capture.default_input_config(device));
  // The config is written by hand because the lookup above has none to give. The failure must come
  // from building the stream, before anything is played.
  auto stream = build_capture_stream_f32(capture, device, platform::InputConfig{48000, 2, platform::SampleFormat::F32},
                                         capture_target(t.app().state.recorder));
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error(), HasSubstr("Could not build the microphone stream: "));
}

}  // namespace
}  // namespace brindlex
