#pragma once
// Who has owned the CLIPBOARD selection since this program last took it, followed through XFixes
// selection-owner notifications on an X connection of its own. It tells a clipboard manager's copy
// of our text (a manager takes the clipboard over within moments of every change, or announces
// itself by owning CLIPBOARD_MANAGER) from a copy made in another program, which may hold the very
// same text. Main thread only.
#include <chrono>
#include <functional>
#include <memory>

namespace brindlex::platform {

// A manager that does not announce itself counts as one only when it takes the clipboard over
// this soon after us; a person selecting and copying text takes far longer.
inline constexpr std::chrono::milliseconds kManagerTakeoverWindow{500};

class ClipboardOwnerWatch {
 public:
  enum class Since {
    own,           // nobody has taken the clipboard since this program did
    manager_copy,  // only a clipboard manager took it over since
    replaced,      // another program (or another part of this one) copied since
  };

  // When a change of owner happened, as the takeover window counts it. Without one, the X
  // server's own time of each change counts; a test passes a clock it moves on by itself, so that
  // how long its stand-in programs take on a busy machine does not count.
  using Clock = std::function<std::chrono::milliseconds()>;

  // Null when the display is not an X display with XFixes. `own_connection` is the X connection
  // this program's clipboard is served from (GDK's); its windows count as ours. With `clock`, a
  // change is timed when the watch reads it.
  static std::unique_ptr<ClipboardOwnerWatch> open(void* own_connection, Clock clock = {});
  ~ClipboardOwnerWatch();
  ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
  ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

  // Around each time this program takes the clipboard: before, the notifications of earlier
  // changes are read; after, the watch starts over from that change.
  void before_own_set();
  void after_own_set(bool taken);

  // Since this program last took the clipboard, as the X server knows it now (one round trip).
  Since since_own_set();

  struct Connection;

 private:
  explicit ClipboardOwnerWatch(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace brindlex::platform
