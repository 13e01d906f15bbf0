// Delivery against a real X server: the GTK clipboard, XTest Ctrl+V and the AT-SPI caret probe,
// pasting into the test target window (tests/e2e/target_window). Runs inside scripts/with-test-session.
#include "dictation/delivery.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/target_window/rich_content.h"
#include "platform/linux/atspi_caret_probe.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/x11_clipboard_owners.h"
#include "platform/linux/xtest_key_injector.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; from here on it is ours.
#undef Status
// clang-format on

namespace brindlex {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kTargetProgram =
    std::filesystem::path(BRINDLEX_BINARY_DIR) / "tests/e2e/target_window/brindlex_target_window";
const std::filesystem::path kCopierProgram =
    std::filesystem::path(BRINDLEX_BINARY_DIR) / "tests/e2e/target_window/brindlex_clipboard_copier";

// Turns the main loop for `span`, for what must not happen in that time.
void run_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
}

MainThreadTimer glib_timer() {
  return [](std::chrono::milliseconds delay, std::function<void()> job) {
    auto* heap = new std::function<void()>(std::move(job));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A test program as a child process: commands on its standard input, what it did in a report file.
class ChildProgram {
 public:
  ChildProgram(const std::filesystem::path& program, std::filesystem::path report) : report_(std::move(report)) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[0], STDIN_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      execl(program.c_str(), program.c_str(), report_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[0]);
    commands_ = fdopen(pipe_fds[1], "w");
  }
  ~ChildProgram() {
    if (commands_ != nullptr) {
      send("quit");
      fclose(commands_);
    }
    if (pid_ > 0) {
      if (testing::wait_until("the program to quit", [this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; },
                              {.bound = 2s, .pause = 10ms})) {
        return;
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  void send(const std::string& command) {
    std::fputs((command + "\n").c_str(), commands_);
    std::fflush(commands_);
  }

 protected:
  std::filesystem::path report_;

 private:
  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
};

// Another application, with no window, where the user copies text.
class ClipboardCopier : public ChildProgram {
 public:
  explicit ClipboardCopier(const std::filesystem::path& folder)
      : ChildProgram(kCopierProgram, folder / "copier-report") {}
  // Returns once it owns the clipboard with `text`.
  ::testing::AssertionResult copy(const std::string& text) {
    send("copy " + text);
    return testing::wait_until(
        "the copier to own the clipboard", [&] { return read_file(report_) == text; }, testing::turning_main_context());
  }
  // The same with rich text, an image and files besides the text (rich_content.h).
  ::testing::AssertionResult copy_rich(const std::string& text) {
    send("copyrich " + text);
    return testing::wait_until(
        "the copier to own the clipboard", [&] { return read_file(report_) == "rich " + text; },
        testing::turning_main_context());
  }
  // The same, handing over each format but the text `delay` late.
  ::testing::AssertionResult copy_rich_slowly(std::chrono::milliseconds delay, const std::string& text) {
    send("slowrich " + std::to_string(delay.count()) + " " + text);
    return testing::wait_until(
        "the copier to own the clipboard", [&] { return read_file(report_) == "rich " + text; },
        testing::turning_main_context());
  }
  // An image only, as an image editor copies it (every format GdkPixbuf writes).
  ::testing::AssertionResult copy_image(int width, int height) {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    send("copyimage " + size);
    return testing::wait_until(
        "the copier to own the clipboard", [&] { return read_file(report_) == "image " + size; },
        testing::turning_main_context());
  }
};

// The target window: commands on its standard input, its text in a report file.
class TargetWindow : public ChildProgram {
 public:
  explicit TargetWindow(const std::filesystem::path& folder) : ChildProgram(kTargetProgram, folder / "target-report") {}

  ::testing::AssertionResult wait_focused() {
    return testing::wait_until(
        "the target window to get the focus", [&] { return std::filesystem::exists(report_.string() + ".focused"); },
        testing::turning_main_context(15s));
  }
  // The field's text (without the caret line of the report).
  std::string text() const {
    auto report = read_file(report_).value_or("");
    const auto line_end = report.find('\n');
    return line_end == std::string::npos ? "" : report.substr(line_end + 1);
  }
  ::testing::AssertionResult wait_text(const std::string& expected, std::chrono::milliseconds limit = 5s) {
    return testing::wait_until(
        "the target's text to be '" + expected + "'", [&] { return text() == expected; },
        testing::turning_main_context(limit));
  }
  void set_text(const std::string& text) {
    send("text " + text);
    ASSERT_TRUE(wait_text(text)) << "target text is '" << this->text() << "'";
  }
  void copy(const std::string& text) { send("copy " + text); }
  // From now on the target also behaves as a clipboard manager (see target_window.cpp).
  ::testing::AssertionResult manage() {
    send("manage");
    return managing();
  }
  // The same, as a manager that owns CLIPBOARD_MANAGER and takes the clipboard over `delay` late.
  ::testing::AssertionResult manage_announced(std::chrono::milliseconds delay) {
    send("manage announced " + std::to_string(delay.count()));
    return managing();
  }
  // How often the manager has taken `text` over so far.
  int managed_count(const std::string& text) const {
    std::istringstream managed(read_file(report_.string() + ".managed").value_or(""));
    int seen = 0;
    for (std::string line; std::getline(managed, line);) seen += line == text ? 1 : 0;
    return seen;
  }
  // Waits until the manager has taken `text` over `times` times in all.
  ::testing::AssertionResult wait_managed(const std::string& text, int times = 1) {
    return testing::wait_until(
        "the manager to take '" + text + "' over " + std::to_string(times) + " times",
        [&] { return managed_count(text) >= times; }, testing::turning_main_context());
  }
  // Returns once the target owns the clipboard with `text`, answering each request for it `delay` late.
  ::testing::AssertionResult copy_slowly(std::chrono::milliseconds delay, const std::string& text) {
    const std::string command = std::to_string(delay.count()) + " " + text;
    send("slowcopy " + command);
    return testing::wait_until(
        "the target to own the clipboard, answering slowly",
        [&] { return read_file(report_.string() + ".copied") == command; }, testing::turning_main_context());
  }

 private:
  ::testing::AssertionResult managing() {
    return testing::wait_until(
        "the target to act as a clipboard manager",
        [&] { return std::filesystem::exists(report_.string() + ".managing"); }, testing::turning_main_context());
  }
};

// Shift held down through XTest, as a user still holding it, until release() or the end of scope.
class HeldShift {
 public:
  HeldShift() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Shift_L), True, CurrentTime);
    XSync(display_, False);
  }
  ~HeldShift() {
    release();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  HeldShift(const HeldShift&) = delete;
  HeldShift& operator=(const HeldShift&) = delete;
  bool held() const { return display_ != nullptr && !released_; }
  void release() {
    if (!held()) return;
    released_ = true;
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Shift_L), False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
  bool released_ = false;
};

class DeliveryOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "needs an X display (run inside scripts/with-test-session)";
    }
    ASSERT_TRUE(std::filesystem::exists(kTargetProgram)) << kTargetProgram;
    target_.emplace(temp_.path());
    ASSERT_TRUE(target_->wait_focused()) << "the target window never got the focus";
    clipboard_.emplace([this] { return owner_clock_ += every_change_late_ ? kLate : 0ms; });
    auto timer = [this](std::chrono::milliseconds delay, std::function<void()> job) {
      if (delay == kClipboardRestoreDelay && hold_restores_) {
        held_restores_.push_back(std::move(job));
      } else {
        glib_timer()(delay, std::move(job));
      }
    };
    delivery_.emplace(DeliveryPlatform{&*clipboard_, &keys_, &caret_, timer, nullptr,
                                       [this](std::string_view line) { log_.emplace_back(line); }});
  }

  void TearDown() override {
    // A restore still due would fire in the next test (the delivery's timers outlive it) and put
    // this test's text on that test's clipboard: it is done now, as at quit.
    if (delivery_) delivery_->restore_now();
    delivery_.reset();
    target_.reset();
  }

  Status deliver(const std::string& output) {
    std::optional<Status> answer;
    delivery_->deliver_text(output, [&answer](Status result) { answer = std::move(result); });
    EXPECT_TRUE(testing::wait_until(
        "the delivery to answer", [&] { return answer.has_value(); },
        testing::turning_main_context(kClipboardReadTimeout + 5s)));
    return answer.value_or(fail("no answer"));
  }

  std::optional<std::string> clipboard_text() {
    std::optional<Result<std::optional<std::string>>> answer;
    clipboard_->read_text([&answer](Result<std::optional<std::string>> read) { answer = std::move(read); });
    if (!testing::wait_until(
            "the clipboard read to answer", [&] { return answer.has_value(); }, testing::turning_main_context()) ||
        !*answer) {
      return std::nullopt;
    }
    return **answer;
  }

  // The clock of the clipboard's owner watch moves only when the test says so: however long a
  // stand-in clipboard manager takes, it takes the clipboard over within the takeover window.
  static constexpr std::chrono::milliseconds kLate = platform::kManagerTakeoverWindow + 1ms;
  // A person copies later than any manager takes the clipboard over.
  void the_user_takes_their_time() { owner_clock_ += kLate; }
  // From now on every change of owner comes later than the takeover window after the one before.
  void every_change_comes_late() { every_change_late_ = true; }

  // While held, a restore that falls due waits for release_restores(): a slow stand-in manager is
  // never overtaken by it.
  void hold_restores() { hold_restores_ = true; }
  void release_restores() {
    hold_restores_ = false;
    for (auto& job : std::exchange(held_restores_, {})) job();
  }
  // Waits until the watch counts the clipboard as a manager's copy of `text`.
  ::testing::AssertionResult wait_manager_copy(const std::string& text) {
    return testing::wait_until(
        "the watch to count the clipboard as a manager's copy",
        [&] { return clipboard_->holder(text) == platform::Clipboard::Holder::manager_copy; },
        testing::turning_main_context());
  }

  // Waits until the restore after the last paste has run (or was dropped).
  ::testing::AssertionResult wait_restore() {
    return testing::wait_until(
        "the restore after the paste", [&] { return !delivery_->restore_pending(); },
        testing::turning_main_context(kClipboardRestoreDelay + kClipboardReadTimeout + 5s));
  }

  // The target owns the clipboard with the user's text.
  void user_copies(const std::string& text) {
    the_user_takes_their_time();
    target_->copy(text);
    ASSERT_TRUE(testing::wait_until(
        "the clipboard to hold the user's text", [&] { return clipboard_text() == text; },
        testing::turning_main_context()));
  }

  // The bytes the clipboard's owner hands over for `target`; none when it hands over nothing.
  std::optional<std::string> clipboard_bytes(const std::string& target) {
    struct Answer {
      bool done = false;
      std::optional<std::string> bytes;
    } answer;
    gtk_clipboard_request_contents(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target.c_str(), FALSE),
        [](::GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
          auto* answer = static_cast<Answer*>(user_data);
          answer->done = true;
          const gint length = gtk_selection_data_get_length(data);
          if (length < 0) return;
          answer->bytes = std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                      static_cast<std::size_t>(length));
        },
        &answer);
    EXPECT_TRUE(testing::wait_until(
        "the clipboard to hand over " + target, [&] { return answer.done; }, testing::turning_main_context()));
    return answer.bytes;
  }

  // The clipboard's image, as an application pasting it reads it.
  GdkPixbuf* clipboard_image() {
    struct Answer {
      bool done = false;
      GdkPixbuf* image = nullptr;
    } answer;
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](::GtkClipboard*, GdkPixbuf* image, gpointer user_data) {
          auto* answer = static_cast<Answer*>(user_data);
          answer->done = true;
          if (image != nullptr) answer->image = GDK_PIXBUF(g_object_ref(image));
        },
        &answer);
    EXPECT_TRUE(testing::wait_until(
        "the clipboard to hand over its image", [&] { return answer.done; }, testing::turning_main_context()));
    return answer.image;
  }

  std::string log_text() const {
    std::string all;
    for (const auto& line : log_) all += line + "\n";
    return all;
  }

  testing::TempDir temp_;
  std::chrono::milliseconds owner_clock_{0};
  bool every_change_late_ = false;
  bool hold_restores_ = false;
  std::vector<std::function<void()>> held_restores_;
  std::vector<std::string> log_;
  std::optional<TargetWindow> target_;
  std::optional<platform::GtkClipboard> clipboard_;
  platform::XTestKeyInjector keys_;
  platform::AtspiCaretProbe caret_;
  std::optional<Delivery> delivery_;
};

// The paste road keeps one X connection for all its pastes; one the server dropped is opened
// again by the next paste, which still arrives.
TEST_F(DeliveryOnX11, PastesShareOneXConnectionOpenedAgainOnlyWhenLost) {
  std::string expected;
  for (const char* word : {"one", "two", "three", "four"}) {
    ASSERT_TRUE(deliver(word));
    expected += expected.empty() ? word : std::string(" ") + word;
    ASSERT_TRUE(target_->wait_text(expected)) << target_->text();
  }
  EXPECT_EQ(keys_.connections_opened(), 1);

  Display* kept = keys_.display_for_tests();
  ASSERT_NE(kept, nullptr);
  // Another client kills the connection through a resource it owns.
  const Pixmap owned = XCreatePixmap(kept, DefaultRootWindow(kept), 1, 1, 1);
  XSync(kept, False);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XKillClient(other, owned);
  XSync(other, False);
  XCloseDisplay(other);

  ASSERT_TRUE(deliver("five"));
  ASSERT_TRUE(target_->wait_text(expected + " five")) << target_->text();
  EXPECT_EQ(keys_.connections_opened(), 2);
  ASSERT_TRUE(deliver("six"));
  ASSERT_TRUE(target_->wait_text(expected + " five six")) << target_->text();
  EXPECT_EQ(keys_.connections_opened(), 2);
}

TEST_F(DeliveryOnX11, NoSpaceAtTheStartAndOneAfterALetter) {
  ASSERT_TRUE(deliver("Hello"));
  ASSERT_TRUE(target_->wait_text("Hello")) << target_->text();
  ASSERT_TRUE(deliver("world"));
  EXPECT_TRUE(target_->wait_text("Hello world")) << target_->text();
}

TEST_F(DeliveryOnX11, NoSpaceAfterABlankOrBeforePunctuation) {
  target_->set_text("Dear ");
  ASSERT_TRUE(deliver("Sam"));
  ASSERT_TRUE(target_->wait_text("Dear Sam")) << target_->text();
  ASSERT_TRUE(deliver(", thanks."));
  EXPECT_TRUE(target_->wait_text("Dear Sam, thanks.")) << target_->text();
}

TEST_F(DeliveryOnX11, MultiLineTextArrivesWhole) {
  ASSERT_TRUE(deliver("Line one.\n\nLine two."));
  EXPECT_TRUE(target_->wait_text("Line one.\n\nLine two.")) << target_->text();
}

// A GTK text field gets the whole text: a NUL would end it there, other controls would land raw.
TEST_F(DeliveryOnX11, ControlCharactersAreDroppedAndTheRestArrives) {
  using namespace std::string_literals;
  struct Case {
    std::string output;
    std::string arrived;
  } cases[] = {
      {"before\0after"s, "beforeafter"},
      {"bell\x07 escape\x1b[0m\x01", "bell escape[0m"},
      {"tab\tand\r\nlines\r", "tab\tand\nlines\n"},
      {"a\x07"
       "b\x1b"
       "c\x08"
       "d\x7f"
       "e\u0085"
       "f \u0080\u009f\u00e9",
       "abcde\nf \u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output));
    target_->set_text("");
    ASSERT_TRUE(deliver(c.output));
    EXPECT_TRUE(target_->wait_text(c.arrived)) << ::testing::PrintToString(target_->text());
  }
}

TEST_F(DeliveryOnX11, ThePreviousClipboardTextComesBackAfterTheDelay) {
  user_copies("the user's text");
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  EXPECT_EQ(clipboard_text(), "dictated");
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "the user's text");
}

// What another application copied with the text (rich text, an image, files) comes back whole
// after the paste: every format, byte for byte.
TEST_F(DeliveryOnX11, RichTextAnImageAndFilesComeBackAfterThePaste) {
  ClipboardCopier copier(temp_.path());
  ASSERT_TRUE(copier.copy_rich("caption"));
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  EXPECT_EQ(clipboard_text(), "dictated");
  EXPECT_EQ(clipboard_bytes("image/png"), std::nullopt);
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "caption");
  for (const auto& [target, bytes] : testing::rich_formats("caption")) {
    EXPECT_EQ(clipboard_bytes(target), bytes) << target;
  }
  EXPECT_EQ(log_text(), "");
}

// An owner that hands over its text but not its other formats within the read bound: the paste goes
// ahead then, the text comes back, and the log names the formats that could not be kept.
TEST_F(DeliveryOnX11, FormatsAStuckOwnerDoesNotHandOverInTimeAreNamedAndTheTextComesBack) {
  ClipboardCopier copier(temp_.path());
  // Each side's first transfer sets up its selection handling: done before the owner's delay counts.
  ASSERT_TRUE(copier.copy("warming up"));
  EXPECT_EQ(clipboard_text(), "warming up");
  ASSERT_TRUE(copier.copy_rich_slowly(kClipboardReadTimeout + 2s, "caption"));
  ASSERT_TRUE(deliver("dictated"));
  EXPECT_EQ(log_text(),
            "paste: not kept to put back on the clipboard: text/html (not handed over in time), image/png (not "
            "handed over in time), text/uri-list (not handed over in time), x-special/gnome-copied-files (not "
            "handed over in time)\n");
  ASSERT_TRUE(target_->wait_text("dictated", 10s)) << target_->text();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "caption");
  EXPECT_EQ(clipboard_bytes("text/html"), std::nullopt);
}

// An image copied in an image editor (no text at all) is on the clipboard again after the paste,
// pixel for pixel.
TEST_F(DeliveryOnX11, ACopiedImageComesBackAfterThePaste) {
  ClipboardCopier copier(temp_.path());
  constexpr int kWidth = 12, kHeight = 7;
  ASSERT_TRUE(copier.copy_image(kWidth, kHeight));
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), std::nullopt);
  GdkPixbuf* image = clipboard_image();
  ASSERT_NE(image, nullptr) << log_text();
  EXPECT_EQ(gdk_pixbuf_get_width(image), kWidth);
  EXPECT_EQ(gdk_pixbuf_get_height(image), kHeight);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      guchar expected[3];
      testing::image_pixel(x, y, expected);
      const guchar* got = pixels + y * stride + x * channels;
      wrong += got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2];
    }
  }
  EXPECT_EQ(wrong, 0);
  g_object_unref(image);
}

// The read keeps formats while they fit in its bound; one past it is named with why, and the
// formats after it that fit are still kept.
TEST_F(DeliveryOnX11, TheContentReadKeepsWhatFitsAndNamesTheRest) {
  ClipboardCopier copier(temp_.path());
  ASSERT_TRUE(copier.copy_rich("caption"));
  const auto formats = testing::rich_formats("caption");
  // The text and the HTML fit, the image (600 bytes and more) does not, the two file lists do.
  const std::size_t bound = 7 + formats[0].second.size() + formats[2].second.size() + formats[3].second.size();
  std::optional<platform::Clipboard::ContentRead> read;
  clipboard_->read_content(bound, [&](platform::Clipboard::ContentRead r) { read = std::move(r); });
  ASSERT_TRUE(testing::wait_until(
      "the content read to answer", [&] { return read.has_value(); }, testing::turning_main_context()));
  ASSERT_TRUE(*read) << read->error();
  ASSERT_TRUE(read->value().has_value());
  const platform::ClipboardContent& content = *read->value();
  EXPECT_EQ(content.text, "caption");
  std::vector<std::string> kept;
  for (const auto& format : content.formats) kept.push_back(format.target);
  EXPECT_EQ(kept, (std::vector<std::string>{"text/html", "text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(content.left_out,
            std::vector<std::string>{"image/png (over the " + std::to_string(bound) + " bytes bound)"});
}

TEST_F(DeliveryOnX11, ACopyMadeWithinTheDelaySurvives) {
  user_copies("the user's text");
  hold_restores();
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  user_copies("copied meanwhile");
  release_restores();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "copied meanwhile");
}

TEST_F(DeliveryOnX11, TwoQuickPastesStillRestoreTheUsersText) {
  user_copies("the user's text");
  ASSERT_TRUE(deliver("one"));
  ASSERT_TRUE(target_->wait_text("one")) << target_->text();
  ASSERT_TRUE(deliver("two"));
  ASSERT_TRUE(target_->wait_text("one two")) << target_->text();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "the user's text");
}

TEST_F(DeliveryOnX11, QuitWithARestorePendingPutsTheTextBackAtOnce) {
  user_copies("the user's text");
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  ASSERT_TRUE(delivery_->restore_pending());
  delivery_->restore_now();
  EXPECT_EQ(clipboard_text(), "the user's text");
}

// Clipboard managers take the clipboard over with the same text as soon as we put it there; the
// user's text must come back all the same.
TEST_F(DeliveryOnX11, UnderAClipboardManagerThePreviousTextStillComesBack) {
  ASSERT_TRUE(target_->manage());
  user_copies("the user's text");
  hold_restores();
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  ASSERT_TRUE(wait_manager_copy("dictated")) << "the stand-in manager never took the pasted text over";
  release_restores();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "the user's text") << log_text();

  // A copy made meanwhile (also taken over by the manager) still survives.
  hold_restores();
  ASSERT_TRUE(deliver("again"));
  ASSERT_TRUE(target_->wait_text("dictated again")) << target_->text();
  user_copies("copied meanwhile");
  release_restores();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "copied meanwhile");
}

// The user copies the pasted text in another application, later than any manager takes the
// clipboard over: the same text, but the user's own copy, and it stays, with or without a manager
// that takes that copy over as well.
TEST_F(DeliveryOnX11, AUsersCopyOfThePastedTextSurvivesTheRestore) {
  ClipboardCopier copier(temp_.path());
  for (const bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "under a clipboard manager" : "no clipboard manager");
    if (manager) {
      ASSERT_TRUE(target_->manage());
    }
    target_->set_text("");
    user_copies("the user's text");
    hold_restores();
    ASSERT_TRUE(deliver("dictated"));
    ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
    if (manager) {
      ASSERT_TRUE(target_->wait_managed("dictated"));
      // The watch has seen the manager's copy, before the user copies.
      ASSERT_TRUE(wait_manager_copy("dictated"));
    }
    // Selecting and copying takes a person far longer than a manager takes to copy.
    the_user_takes_their_time();
    const int managed_before = target_->managed_count("dictated");
    ASSERT_TRUE(copier.copy("dictated"));
    if (manager) {
      ASSERT_TRUE(target_->wait_managed("dictated", managed_before + 1));
    }
    release_restores();
    ASSERT_TRUE(wait_restore());
    EXPECT_EQ(clipboard_text(), "dictated") << log_text();
  }
}

// A manager that announces itself (it owns CLIPBOARD_MANAGER) is known by that, however late it
// takes the clipboard over: the user's text still comes back.
TEST_F(DeliveryOnX11, AnAnnouncedManagerThatTakesItsTimeStillGetsTheUsersTextBack) {
  every_change_comes_late();
  ASSERT_TRUE(target_->manage_announced(platform::kManagerTakeoverWindow + 300ms));
  user_copies("the user's text");
  ASSERT_TRUE(target_->wait_managed("the user's text"));
  hold_restores();
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated")) << target_->text();
  ASSERT_TRUE(target_->wait_managed("dictated"));
  ASSERT_TRUE(wait_manager_copy("dictated"));
  release_restores();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "the user's text") << log_text();
}

// Another application copies while the paste waits for a held key: the dictated text goes back on
// the clipboard before Ctrl+V, and the focused application gets the dictation, not that copy.
TEST_F(DeliveryOnX11, ACopyWhileAKeyIsHeldDoesNotTakeTheDictationsPlace) {
  ClipboardCopier copier(temp_.path());
  HeldShift shift;
  ASSERT_TRUE(shift.held());
  std::optional<Status> answer;
  delivery_->deliver_text("dictated", [&answer](Status result) { answer = std::move(result); });
  const auto waiting = testing::wait_until(
      "the paste to wait for the keys",
      [&] {
        return log_text().find("paste: waiting until the hotkey and modifier keys are released") != std::string::npos;
      },
      testing::turning_main_context());
  // The user copies elsewhere, later than a clipboard manager would take the clipboard over.
  the_user_takes_their_time();
  const bool copied = waiting && copier.copy("copied while waiting");
  shift.release();
  ASSERT_TRUE(waiting) << log_text();
  ASSERT_TRUE(copied);
  ASSERT_TRUE(testing::wait_until(
      "the delivery to answer", [&] { return answer.has_value(); },
      testing::turning_main_context(3 * kKeyReleaseWait)));
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_TRUE(target_->wait_text("dictated")) << "'" << target_->text() << "'";
  EXPECT_EQ(clipboard_text(), "dictated");
  EXPECT_NE(log_text().find("paste: another program took the clipboard while the paste waited; the dictated text "
                            "was put back"),
            std::string::npos)
      << log_text();
}

// An owner that takes longer than a moment to hand over its text still gets it back; one that does
// not answer in time loses it, and the log says so.
TEST_F(DeliveryOnX11, ASlowClipboardOwnerKeepsItsTextOrTheLogSaysWhy) {
  // Each side's first clipboard transfer sets up its selection handling, which takes seconds under
  // a sanitizer on a busy machine: that is done first, so the owner's own delay is what is timed.
  user_copies("the user's text");
  // Slower than a moment, well inside the read bound even on a loaded machine.
  ASSERT_TRUE(target_->copy_slowly(800ms, "the slow owner's text"));
  ASSERT_TRUE(deliver("dictated"));
  ASSERT_TRUE(target_->wait_text("dictated", 10s)) << target_->text();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "the slow owner's text") << log_text();
  EXPECT_EQ(log_text(), "");

  target_->set_text("");
  ASSERT_TRUE(target_->copy_slowly(kClipboardReadTimeout + 2s, "the stuck owner's text"));
  ASSERT_TRUE(deliver("second"));
  EXPECT_EQ(log_text(),
            "paste: could not read the clipboard (its owner did not answer within 3 seconds); its content is "
            "replaced and cannot be restored\n");
  ASSERT_TRUE(target_->wait_text("second", 10s)) << target_->text();
  ASSERT_TRUE(wait_restore());
  EXPECT_EQ(clipboard_text(), "second");
}

TEST_F(DeliveryOnX11, WaitsUntilTheUserLetsGoOfShift) {
  HeldShift shift;
  ASSERT_TRUE(shift.held());
  {
    auto controller = keys_.create_controller();
    ASSERT_TRUE(controller) << controller.error();
    EXPECT_TRUE((*controller)->modifiers_held());
  }
  // Let go of Shift 300 ms into the paste, as a user still releasing the hotkey would.
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        static_cast<HeldShift*>(data)->release();
        return G_SOURCE_REMOVE;
      },
      &shift);
  ASSERT_TRUE(deliver("held"));
  EXPECT_TRUE(target_->wait_text("held")) << "'" << target_->text() << "'";
  {
    auto controller = keys_.create_controller();
    ASSERT_TRUE(controller);
    EXPECT_FALSE((*controller)->modifiers_held());
  }
}

// Keys still down when the wait runs out: the paste fails, sends nothing, and leaves the text on
// the clipboard for the user to paste by hand.
TEST_F(DeliveryOnX11, KeysHeldTooLongFailTheDeliveryAndKeepTheTextOnTheClipboard) {
  user_copies("the user's text");
  HeldShift shift;
  ASSERT_TRUE(shift.held());
  std::optional<Status> answer;
  delivery_->deliver_text("dictated", [&answer](Status result) { answer = std::move(result); });
  // The wait is counted in polls, each of which asks the X server: a loaded machine stretches it
  // well past kKeyReleaseWait, so this only guards against a paste that never answers.
  const auto answered = testing::wait_until(
      "the delivery to answer", [&] { return answer.has_value(); },
      testing::turning_main_context(10 * kKeyReleaseWait));
  shift.release();
  ASSERT_TRUE(answered);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), kModifierStillHeldMessage);
  run_for(kClipboardRestoreDelay + 300ms);
  EXPECT_EQ(target_->text(), "");
  EXPECT_EQ(clipboard_text(), "dictated");
}

}  // namespace
}  // namespace brindlex
