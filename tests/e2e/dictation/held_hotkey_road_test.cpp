// A paste that falls due while the hotkey is held down. The X server then hands every key event to
// the program's own hotkey grab, so Ctrl+V sent at that moment would never reach the target: the
// paste must wait for the release and then land in the focused window. Three roads lead there:
// the next press during the cleanup request, the recording limit running out, and the page's Stop.
// Needs scripts/with-test-session.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "e2e/dictation/road_test.h"

namespace brindlex::road {
namespace {

const std::string kWaitingLine = "paste: waiting until the hotkey and modifier keys are released";
const std::string kDoneLine = "paste: done \u2014 dictation complete";

// One request on the test build's control socket (BRINDLEX_TEST_CONTROL); the JSON reply.
nlohmann::json control(const fs::path& socket_path, const nlohmann::json& request) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  const std::string line = request.dump() + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return nullptr;
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return nlohmann::json::parse(reply, nullptr, false);
}

class HeldHotkeyRoad : public RoadTest {
 protected:
  static bool press() { return run_command({"xdotool", "keydown", "ctrl+shift+space"}) == 0; }
  bool speak() const {
    return run_command({"paplay", "--device=vmic_sink", (dir_.path() / "speech.wav").string()}) == 0;
  }
  bool logged(const std::string& line) const { return rig_->log().find("] " + line) != std::string::npos; }
  std::string report() const {
    return "target: '" + rig_->target_text() + "'\nlog:\n" + rig_->log() + "\napp:\n" + rig_->app_output();
  }

  // The paste is due and waits while the hotkey is held, also once only its main key is still
  // down (the grab lasts as long as that key); after the release the text arrives and the run
  // completes.
  void expect_paste_after_release() {
    ASSERT_TRUE(wait_for([&] { return logged(kWaitingLine); }, 30s)) << report();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(rig_->target_text(), "") << report();
    EXPECT_FALSE(logged(kDoneLine)) << report();
    ASSERT_EQ(run_command({"xdotool", "keyup", "ctrl+shift"}), 0);
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(logged(kDoneLine)) << "pasted while the hotkey's key was down\n" << report();
    ASSERT_EQ(run_command({"xdotool", "keyup", "space"}), 0);
    ASSERT_TRUE(wait_for([&] { return rig_->target_text() == kTranscript; }, 10s)) << report();
    ASSERT_TRUE(wait_for([&] { return logged(kDoneLine); }, 5s)) << report();
    EXPECT_EQ(rig_->log().find("Could not paste"), std::string::npos) << report();
  }
};

// Released, then pressed and held again (the next dictation) while the cleanup reply is pending.
TEST_F(HeldHotkeyRoad, TheNextPressDuringCleanupDelaysThePasteUntilRelease) {
  const fs::path config = dir_.path() / "slow-cleanup.json";
  const nlohmann::json chat = {
      {"id", "fake"},
      {"object", "chat.completion"},
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", kTranscript}}}}}}};
  std::ofstream(config) << nlohmann::json{
      {"routes",
       {{{"method", "POST"},
         {"path", "/v1/chat/completions"},
         {"body", chat.dump()},
         {"delay_ms", 3000}}}}}.dump();
  ASSERT_NO_FATAL_FAILURE((start({.provider_args = {"--config", config.string()}})));
  ASSERT_TRUE(rig_->dictate(true));
  ASSERT_TRUE(wait_for([&] { return rig_->provider_log().find("/v1/chat/completions") != std::string::npos; }, 30s))
      << report();
  ASSERT_TRUE(press());
  ASSERT_NO_FATAL_FAILURE(expect_paste_after_release());
}

// The recording limit (shortened in this test build) finishes a recording that is still held.
TEST_F(HeldHotkeyRoad, TheRecordingLimitFinishingAHeldRecordingPastesAfterRelease) {
  ASSERT_NO_FATAL_FAILURE((start({.program_env = {{"BRINDLEX_TEST_RECORDING_LIMIT_MS", "2500,1000"}}})));
  ASSERT_TRUE(press());
  ASSERT_TRUE(wait_for([&] { return logged("recording started"); }, 30s)) << report();
  ASSERT_TRUE(speak());
  ASSERT_TRUE(wait_for([&] { return logged("finish_recording: starting pipeline"); }, 10s)) << report();
  ASSERT_NO_FATAL_FAILURE(expect_paste_after_release());
  EXPECT_TRUE(wait_for([&] { return logged("finish_recording: session already claimed, ignoring"); }, 5s)) << report();
}

// The page's Stop while the hotkey that started the recording is still held.
TEST_F(HeldHotkeyRoad, StopInThePageWhileTheHotkeyIsHeldPastesAfterRelease) {
  const fs::path socket_path = dir_.path() / "control.sock";
  ASSERT_NO_FATAL_FAILURE((start({.program_env = {{"BRINDLEX_TEST_CONTROL", socket_path.string()}}})));
  ASSERT_TRUE(wait_for(
      [&] {
        const auto state = control(socket_path, {{"op", "state"}});
        return state.is_object() && state.value("ok", false) && state["windows"]["main"].value("loaded", false);
      },
      30s))
      << report();
  ASSERT_TRUE(press());
  ASSERT_TRUE(wait_for([&] { return logged("recording started"); }, 30s)) << report();
  ASSERT_TRUE(speak());
  // What the Stop button calls; its answer is kept in the page and read later.
  const auto stopped = control(
      socket_path, {{"op", "eval"},
                    {"window", "main"},
                    {"script",
                     "const m = await import(document.querySelector('link[rel=\"modulepreload\"]').href);\n"
                     "window.heldStop = null;\n"
                     "m.invoke('stop_recording', {}).then((v) => { window.heldStop = {ok: true, v}; },\n"
                     "                                    (e) => { window.heldStop = {ok: false, e: String(e)}; });\n"
                     "return true;"}});
  ASSERT_TRUE(stopped.is_object() && stopped.value("ok", false)) << stopped.dump() << "\n" << report();
  ASSERT_NO_FATAL_FAILURE(expect_paste_after_release());
  nlohmann::json answer;
  ASSERT_TRUE(wait_for(
      [&] {
        answer = control(socket_path, {{"op", "eval"}, {"window", "main"}, {"script", "return window.heldStop;"}});
        return answer.is_object() && answer["value"].is_object();
      },
      10s))
      << answer.dump();
  EXPECT_EQ(answer["value"].value("ok", false), true) << answer.dump();
  EXPECT_TRUE(wait_for([&] { return logged("finish_recording: session already claimed, ignoring"); }, 5s)) << report();
}

}  // namespace
}  // namespace brindlex::road
