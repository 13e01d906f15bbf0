#include "support/fake_clipboard.h"

#include <utility>

namespace brindlex::testing {

Status FakeClipboard::set_text(const std::string& text) {
  if (write_failure) return fail(*write_failure);
  content = text;
  owned = true;
  managed = false;
  writes.push_back(text);
  return {};
}

void FakeClipboard::read_text(std::function<void(Result<std::optional<std::string>>)> done) {
  ++reads;
  if (!answer_reads) {
    held_.push_back(std::move(done));
    return;
  }
  if (read_failure) {
    done(fail(*read_failure));
    return;
  }
  done(content);
}

platform::Clipboard::Holder FakeClipboard::holder(const std::string& text) {
  if (content != text) return Holder::other;
  if (owned) return Holder::own;
  return managed ? Holder::manager_copy : Holder::other;
}

void FakeClipboard::user_copies(std::optional<std::string> text) {
  content = std::move(text);
  owned = false;
  managed = false;
}

void FakeClipboard::manager_copies() {
  managed = owned || managed;
  owned = false;
}

void FakeClipboard::answer_held_reads() {
  auto held = std::move(held_);
  held_.clear();
  for (auto& done : held) done(content);
}

}  // namespace brindlex::testing
