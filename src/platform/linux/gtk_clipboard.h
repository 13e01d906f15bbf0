#pragma once
// The CLIPBOARD selection through GTK. Main thread only. The text we put there is served by this
// process until someone else copies; reads are asynchronous requests (no nested main loop).
#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace brindlex::platform {

class GtkClipboard final : public Clipboard {
 public:
  GtkClipboard();
  ~GtkClipboard() override;

  Status set_text(const std::string& text) override;
  void read_text(std::function<void(Result<std::optional<std::string>>)> done) override;
  bool holds_own_text(const std::string& text) const override;
  void store() override;

  struct Offer;

 private:
  std::shared_ptr<Offer> current_;  // what we serve now; cleared when another owner takes over
};

}  // namespace brindlex::platform
