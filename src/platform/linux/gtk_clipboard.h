#pragma once
// The CLIPBOARD selection through GTK. Main thread only. The text we put there is served by this
// process until someone else copies; reads are asynchronous requests (no nested main loop). Content
// read for a restore is put back format by format, as its owner handed it over. On X11
// the owners that follow ours are watched, to tell a clipboard manager's copy from a user's.
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/linux/x11_clipboard_owners.h"

namespace brindlex::platform {

class GtkClipboard final : public Clipboard {
 public:
  // `owner_clock`: see ClipboardOwnerWatch::open (tests only; unset, the X server's times count).
  explicit GtkClipboard(ClipboardOwnerWatch::Clock owner_clock = {});
  ~GtkClipboard() override;

  Status set_text(const std::string& text) override;
  void read_text(std::function<void(Result<std::optional<std::string>>)> done) override;
  std::function<void()> read_content(std::size_t max_bytes, std::function<void(ContentRead)> done) override;
  Status set_content(const ClipboardContent& content) override;
  Holder holder(const std::string& text) override;
  void store() override;

  struct Offer;

 private:
  Status offer(std::shared_ptr<Offer> offer);

  std::shared_ptr<Offer> current_;               // what we serve now; cleared when another owner takes over
  std::unique_ptr<ClipboardOwnerWatch> owners_;  // null without XFixes: only our own offer is known
};

}  // namespace brindlex::platform
