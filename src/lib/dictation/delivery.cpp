#include "dictation/delivery.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "app_core/log_file.h"
#include "common/unicode_text.h"
#include "dictation/deliverable_text.h"
#include "dictation/dictation_state.h"
#include "platform/main_thread.h"
#include "platform/runtime.h"

namespace brindlex {

bool asks_for_leading_space(char32_t before_caret) {
  switch (before_caret) {
    case U'!':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
      return true;
    default:
      return text::is_letter_or_digit(before_caret);
  }
}

bool needs_leading_space(std::string_view output, platform::CaretProbe* caret) {
  if (output.empty()) return false;
  const std::u32string first = text::decode(output.substr(0, std::min<std::size_t>(4, output.size())));
  if (first.empty() || !text::is_letter_or_digit(first.front())) return false;
  if (caret == nullptr) return false;
  const std::optional<char32_t> before = caret->character_before_caret();
  return before && asks_for_leading_space(*before);
}

static_assert(kKeyReleaseWait == std::chrono::seconds(10), "the held-key messages name 10 seconds");

const std::string_view kHotkeyStillHeldMessage =
    "Could not paste: the hotkey was still held down after 10 seconds. The text is on the clipboard: "
    "let go of the keys and press Ctrl+V to paste it.";
const std::string_view kClipboardTakenMessage =
    "Could not paste: another program took the clipboard while the paste waited, and the text could not be put "
    "back on it";
const std::string_view kModifierStillHeldMessage =
    "Could not paste: a modifier key (Ctrl, Shift, Alt or Super) was still held down after 10 seconds. "
    "The text is on the clipboard: let go of the keys and press Ctrl+V to paste it.";

namespace {

std::string whole_seconds(std::chrono::milliseconds span) { return std::to_string(span.count() / 1000); }

// What a bounded clipboard read found: the text, none (the clipboard holds no text), or why it
// could not be read.
using ClipboardRead = Result<std::optional<std::string>>;
using platform::ClipboardContent;

// The parts, comma-separated; past the first few (an owner may offer thousands of formats) only
// how many more there are.
std::string joined(const std::vector<std::string>& parts) {
  constexpr std::size_t kNamed = 20;
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < kNamed; ++i) out.append(i == 0 ? "" : ", ").append(parts[i]);
  if (parts.size() > kNamed) out.append(" and ").append(std::to_string(parts.size() - kNamed)).append(" more");
  return out;
}

}  // namespace

// Shared by the timers of a delivery in flight, so that they never outlive what they use.
struct Delivery::Core : std::enable_shared_from_this<Delivery::Core> {
  explicit Core(DeliveryPlatform p) : platform(std::move(p)), restore(*platform.clipboard) {}

  DeliveryPlatform platform;
  ClipboardRestore restore;

  void log(const std::string& line) const {
    if (platform.log) platform.log(line);
  }

  // Reads the clipboard's text; an owner that has not answered within kClipboardReadTimeout counts
  // as a failed read. `done` runs once, on the main thread; a late answer is ignored.
  void read_clipboard(std::function<void(ClipboardRead)> done) {
    auto decided = std::make_shared<bool>(false);
    auto answer = [decided, done = std::move(done)](ClipboardRead read) {
      if (*decided) return;
      *decided = true;
      done(std::move(read));
    };
    platform.after(kClipboardReadTimeout, [answer] {
      answer(fail("its owner did not answer within " + whole_seconds(kClipboardReadTimeout) + " seconds"));
    });
    platform.clipboard->read_text(answer);
  }

  // Reads everything the clipboard holds, within kClipboardRestoreMaxBytes. Once
  // kClipboardReadTimeout has passed, what has arrived is kept; an owner that handed over nothing by
  // then counts as a failed read. `done` runs once, on the main thread; a late answer is ignored.
  void read_clipboard_content(std::function<void(platform::Clipboard::ContentRead)> done) {
    struct Read {
      bool decided = false;
      bool timed_out = false;
    };
    auto read = std::make_shared<Read>();
    const std::string timeout = "its owner did not answer within " + whole_seconds(kClipboardReadTimeout) + " seconds";
    auto answer = [read, timeout, done = std::move(done)](platform::Clipboard::ContentRead result) {
      if (read->decided) return;
      read->decided = true;
      if (read->timed_out && result && *result && (*result)->empty()) result = fail(timeout);
      done(std::move(result));
    };
    auto stop = platform.clipboard->read_content(kClipboardRestoreMaxBytes, answer);
    platform.after(kClipboardReadTimeout, [read, answer, stop, timeout] {
      if (read->decided) return;
      read->timed_out = true;
      if (stop) stop();
      answer(fail(timeout));
    });
  }

  void paste(std::string text, std::function<void(Status)> done) {
    auto self = shared_from_this();
    read_clipboard_content(
        [self, text = std::move(text), done = std::move(done)](platform::Clipboard::ContentRead read) {
          std::optional<ClipboardContent> previous;
          if (!read) {
            self->log("paste: could not read the clipboard (" + read.error() +
                      "); its content is replaced and cannot be restored");
          } else if (*read) {
            if (!(*read)->left_out.empty()) {
              self->log("paste: not kept to put back on the clipboard: " + joined((*read)->left_out));
            }
            if (!(*read)->empty()) previous = std::move(**read);
          }
          self->paste_with_previous(text, std::move(previous), done);
        });
  }

  void paste_with_previous(std::string text, std::optional<ClipboardContent> previous,
                           std::function<void(Status)> done) {
    std::optional<ClipboardContent> original = restore.original_before_paste(std::move(previous));
    if (auto written = platform.clipboard->set_text(text); !written) {
      done(fail(std::string("Could not copy text to clipboard: ") + std::string(written.error())));
      return;
    }
    const std::uint64_t generation = restore.note_paste(text, std::move(original));
    auto self = shared_from_this();
    platform.after(kPasteKeyDelay, [self, text, generation, done] {
      auto finish = [self, generation, done](Status result) {
        self->platform.after(kClipboardRestoreDelay, [self, generation] { self->restore_due(generation); });
        done(std::move(result));
      };
      auto controller = self->platform.keys->create_controller();
      if (!controller) {
        finish(fail(std::string("Could not initialize keyboard control: ") + std::string(controller.error())));
        return;
      }
      auto keys = std::shared_ptr<platform::KeyboardController>(std::move(*controller));
      self->when_keys_up(keys, self->now() + kKeyReleaseWait,
                         [self, text, generation, keys, done, finish](std::optional<std::string_view> held) {
                           if (held) {
                             // Ctrl+V cannot reach the application: the text stays on the clipboard for the user.
                             self->restore.finish(generation, false);
                             done(fail(std::string(*held)));
                             return;
                           }
                           if (auto reclaimed = self->reclaim_clipboard(text); !reclaimed) {
                             // What the clipboard holds now is the other program's: it stays.
                             self->restore.finish(generation, false);
                             done(std::move(reclaimed));
                             return;
                           }
                           self->send_keys(keys, finish);
                         });
    });
  }

  // Right before Ctrl+V this program must hold the clipboard with the dictated text, or the
  // application pastes whatever another program copied meanwhile (while the keys were held, say):
  // the text goes back first. A clipboard manager's copy is taken back too, without a word: a
  // manager may take the clipboard over with an older text as well.
  Status reclaim_clipboard(const std::string& text) {
    using Holder = platform::Clipboard::Holder;
    const Holder holder = platform.clipboard->holder(text);
    if (holder == Holder::own) return {};
    if (holder == Holder::other) {
      log("paste: another program took the clipboard while the paste waited; the dictated text was put back");
    }
    if (auto written = platform.clipboard->set_text(text); !written) {
      return fail(std::string(kClipboardTakenMessage) + " (" + written.error() + ").");
    }
    return {};
  }

  std::chrono::steady_clock::time_point now() const {
    return platform.now ? platform.now() : std::chrono::steady_clock::now();
  }

  // Runs `then` once neither the hotkey nor any modifier is held (with none), or once `deadline` has
  // passed with the message that says what is still held.
  void when_keys_up(std::shared_ptr<platform::KeyboardController> keys, std::chrono::steady_clock::time_point deadline,
                    std::function<void(std::optional<std::string_view>)> then, bool logged = false) {
    const bool hotkey = platform.hotkeys != nullptr && platform.hotkeys->shortcut_held();
    const bool modifier = !hotkey && keys->modifiers_held();
    if (!hotkey && !modifier) {
      then(std::nullopt);
      return;
    }
    if (now() >= deadline) {
      then(hotkey ? kHotkeyStillHeldMessage : kModifierStillHeldMessage);
      return;
    }
    if (!logged) log("paste: waiting until the hotkey and modifier keys are released");
    auto self = shared_from_this();
    platform.after(kKeyReleasePollInterval,
                   [self, keys, deadline, then] { self->when_keys_up(keys, deadline, then, true); });
  }

  // Ctrl down, v down, v up, Ctrl up.
  void send_keys(std::shared_ptr<platform::KeyboardController> controller, const std::function<void(Status)>& finish) {
    using platform::Key;
    if (auto pressed = controller->press(Key::control); !pressed) {
      controller.reset();
      finish(fail(std::string("Could not press Control: ") + std::string(pressed.error())));
      return;
    }
    std::optional<std::string> remembered;
    if (auto v_down = controller->press(Key::v); !v_down) {
      remembered = std::string("Could not press v: ") + std::string(v_down.error());
    } else if (auto v_up = controller->release(Key::v); !v_up) {
      remembered = std::string("Could not release v: ") + std::string(v_up.error());
    }
    Status result;
    if (auto released = controller->release(Key::control); !released && !remembered) {
      result = fail(std::string("Could not release Control: ") + std::string(released.error()));
    }
    if (remembered) result = fail(std::move(*remembered));
    controller.reset();  // sends the queued events
    finish(std::move(result));
  }

  // The restore of `generation` is due. The user's content goes back while the clipboard still shows
  // the pasted text: ours, or a clipboard manager's copy of it. Anyone else's copy stays, even of
  // the same text (the user copied the pasted text in the application).
  void restore_due(std::uint64_t generation) {
    using Holder = platform::Clipboard::Holder;
    const ClipboardRestore::Pending* due = restore.pending(generation);
    if (due == nullptr) return;
    const Holder holder = platform.clipboard->holder(due->pasted);
    if (!due->original || holder != Holder::manager_copy) {
      restore.finish(generation, due->original.has_value() && holder == Holder::own);
      return;
    }
    // The manager's copy should be the pasted text; read it to be sure.
    auto self = shared_from_this();
    read_clipboard([self, generation](ClipboardRead read) {
      const ClipboardRestore::Pending* still = self->restore.pending(generation);
      if (still == nullptr) return;  // a later paste took over
      if (!read) {
        self->log("clipboard restore: could not read the clipboard (" + read.error() +
                  "); the earlier text was not put back");
      }
      self->restore.finish(generation, read && *read == still->pasted &&
                                           self->platform.clipboard->holder(still->pasted) == Holder::manager_copy);
    });
  }
};

Delivery::Delivery(DeliveryPlatform platform) : core_(std::make_shared<Core>(std::move(platform))) {}

Delivery::~Delivery() = default;

void Delivery::deliver_text(std::string output, std::function<void(Status)> reply) {
  output = deliverable_text(output);
  std::string text = needs_leading_space(output, core_->platform.caret) ? " " + output : std::move(output);
  paste_text(std::move(text), std::move(reply));
}

void Delivery::paste_text(std::string text, std::function<void(Status)> done) {
  core_->paste(std::move(text), std::move(done));
}

void Delivery::restore_now() { core_->restore.restore_now(); }

bool Delivery::restore_pending() const { return core_->restore.pending(); }

namespace {

MainThreadTimer app_timer(App& app) {
  platform::Runtime* runtime = app.services.runtime;
  platform::MainThread* main_thread = app.services.main_thread;
  return [runtime, main_thread](std::chrono::milliseconds delay, std::function<void()> job) {
    if (runtime == nullptr || main_thread == nullptr) return;
    runtime->after(delay, [main_thread, job = std::move(job)] { main_thread->post(job); });
  };
}

}  // namespace

Delivery& app_delivery(App& app) {
  DictationState& state = dictation_state(app);
  std::lock_guard lock(state.delivery_mutex);
  std::unique_ptr<Delivery>& slot = state.delivery;
  if (!slot) {
    slot = std::make_unique<Delivery>(DeliveryPlatform{app.services.clipboard, app.services.key_injector,
                                                       app.services.caret_probe, app_timer(app), app.services.hotkeys,
                                                       [&app](std::string_view line) { append_log(app, line); }});
  }
  return *slot;
}

void restore_clipboard_before_quit(App& app) {
  if (app.services.clipboard == nullptr) return;
  Delivery& delivery = app_delivery(app);
  delivery.restore_now();
  app.services.clipboard->store();
}

}  // namespace brindlex
