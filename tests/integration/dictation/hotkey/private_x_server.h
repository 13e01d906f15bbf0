#pragma once
// A private Xvfb for one test, so that no other test's grabs (or the real program's) interfere,
// and a second X client that types through XTest and grabs keys of its own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#undef Status

extern char** environ;

namespace brindlex::testing {

class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // No GLX: loading Mesa's software renderer has stalled Xvfb's start for over a minute on a
    // loaded machine, and these tests draw nothing.
    const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(),   "-screen", "0",    "640x480x24",
                          "-nolisten", "tcp",        "-extension", "GLX",     nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    bool ended = false;
    pollfd p{fds[0], POLLIN, 0};
    // Generous all the same: a loaded machine is slow to start any server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') {
        ended = true;
        break;
      }
      number += c;
    }
    close(fds[0]);
    if (pid_ <= 0) {
      error_ = "Xvfb could not be run";
    } else if (number.empty()) {
      error_ = ended ? "Xvfb ended before it reported its display" : "Xvfb reported no display within 60 s";
    } else {
      name_ = ":" + number;
    }
  }
  ~PrivateXServer() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

// Another X client: types through XTest and holds grabs of its own.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* display() const { return dpy_; }

  void key(int keycode, bool down) {
    XTestFakeKeyEvent(dpy_, static_cast<unsigned>(keycode), down ? True : False, CurrentTime);
    XSync(dpy_, False);
  }
  void tap(int keycode) {
    key(keycode, true);
    key(keycode, false);
  }
  // Grabs keycode + modifiers on the root window (no lock variants).
  void grab(int keycode, unsigned modifiers) {
    XGrabKey(dpy_, keycode, modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
  }
  void ungrab(int keycode, unsigned modifiers) {
    XUngrabKey(dpy_, keycode, modifiers, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }
  // True when this client may grab the combination (nobody else holds it).
  bool can_grab(int keycode, unsigned modifiers) {
    last_error_ = 0;
    XErrorHandler old = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(dpy_, keycode, modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    const bool granted = last_error_ == 0;
    if (granted) ungrab(keycode, modifiers);
    return granted;
  }

 private:
  static int on_error(Display*, XErrorEvent* e) {
    last_error_ = e->error_code;
    return 0;
  }
  static inline int last_error_ = 0;
  Display* dpy_;
};

// Key codes of the X server's evdev key map.
inline constexpr int kControlL = 37;
inline constexpr int kShiftL = 50;
inline constexpr int kAltL = 64;
inline constexpr int kSpace = 65;
inline constexpr int kBackslash = 51;
inline constexpr int kCapsLock = 66;
inline constexpr int kNumLock = 77;

}  // namespace brindlex::testing
