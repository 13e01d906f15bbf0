#include "dictation/delivery.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "common/unicode_text.h"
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

// Shared by the timers of a delivery in flight, so that they never outlive what they use.
struct Delivery::Core : std::enable_shared_from_this<Delivery::Core> {
  explicit Core(DeliveryPlatform p) : platform(std::move(p)), restore(*platform.clipboard) {}

  DeliveryPlatform platform;
  ClipboardRestore restore;

  void paste(std::string text, std::function<void(Status)> done) {
    // The first of the read's answer and the read's time limit decides; the other is ignored.
    auto decided = std::make_shared<bool>(false);
    auto self = shared_from_this();
    auto proceed = [self, decided, text, done](std::optional<std::string> previous) {
      if (*decided) return;
      *decided = true;
      self->paste_with_previous(text, std::move(previous), done);
    };
    platform.after(kClipboardReadTimeout, [proceed] { proceed(std::nullopt); });
    platform.clipboard->read_text(
        [proceed](Result<std::optional<std::string>> read) { proceed(read ? std::move(*read) : std::nullopt); });
  }

  void paste_with_previous(std::string text, std::optional<std::string> previous, std::function<void(Status)> done) {
    std::optional<std::string> original = restore.original_before_paste(std::move(previous));
    if (auto written = platform.clipboard->set_text(text); !written) {
      done(fail(std::string("Could not copy text to clipboard: ") + std::string(written.error())));
      return;
    }
    const std::uint64_t generation = restore.note_paste(text, std::move(original));
    auto self = shared_from_this();
    platform.after(kPasteKeyDelay, [self, generation, done] {
      auto finish = [self, generation, done](Status result) {
        self->platform.after(kClipboardRestoreDelay, [self, generation] { self->restore.restore_due(generation); });
        done(std::move(result));
      };
      auto controller = self->platform.keys->create_controller();
      if (!controller) {
        finish(fail(std::string("Could not initialize keyboard control: ") + std::string(controller.error())));
        return;
      }
      self->send_keys(std::shared_ptr<platform::KeyboardController>(std::move(*controller)),
                      kModifierReleaseWait / kModifierPollInterval, std::move(finish));
    });
  }

  // Waits (briefly) until the user has let go of every modifier, so that the target sees Ctrl+V and
  // not, say, Ctrl+Shift+V; then Ctrl down, v down, v up, Ctrl up.
  void send_keys(std::shared_ptr<platform::KeyboardController> controller, std::int64_t polls_left,
                 std::function<void(Status)> finish) {
    if (polls_left > 0 && controller->modifiers_held()) {
      auto self = shared_from_this();
      platform.after(kModifierPollInterval,
                     [self, controller, polls_left, finish] { self->send_keys(controller, polls_left - 1, finish); });
      return;
    }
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
};

Delivery::Delivery(DeliveryPlatform platform) : core_(std::make_shared<Core>(std::move(platform))) {}

Delivery::~Delivery() = default;

void Delivery::deliver_text(std::string output, std::function<void(Status)> reply) {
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

std::mutex deliveries_mutex;
std::map<const App*, std::unique_ptr<Delivery>>& deliveries() {
  static std::map<const App*, std::unique_ptr<Delivery>> by_app;
  return by_app;
}

}  // namespace

Delivery& app_delivery(App& app) {
  std::lock_guard lock(deliveries_mutex);
  auto& slot = deliveries()[&app];
  if (!slot) {
    slot = std::make_unique<Delivery>(
        DeliveryPlatform{app.services.clipboard, app.services.key_injector, app.services.caret_probe, app_timer(app)});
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
