/*
 * Keeps text and other formats as plain values plus two flags that say who holds them. Writes by
 * the program set owned, user_copies() clears both flags, and manager_copies() turns owned into
 * managed. Reads are answered at once or, while answer_reads is false, queued until
 * answer_held_reads().
 */
#include "support/fake_clipboard.h"

#include <utility>

namespace brindlex::testing {

Status FakeClipboard::set_text(const std::string& text) {
  if (write_failure) return fail(*write_failure);
  content = text;
  formats.clear();
  owned = true;
  managed = false;
  writes.push_back(text);
  return {};
}

Status FakeClipboard::set_content(const platform::ClipboardContent& put) {
  if (write_failure) return fail(*write_failure);
  content = put.text;
  formats = put.formats;
  owned = true;
  managed = false;
  std::string written = put.text.value_or("");
  for (const auto& format : put.formats) written += " [" + format.target + "]";
  writes.push_back(written);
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

platform::Clipboard::ContentRead FakeClipboard::content_read(std::size_t max_bytes) const {
  if (read_failure) return fail(*read_failure);
  if (!content && formats.empty()) return std::optional<platform::ClipboardContent>();
  platform::ClipboardContent read;
  std::size_t kept = 0;
  // Text is taken before the formats, so it has first claim on the bound. Text that is too long
  // uses none of it.
  if (content && content->size() <= max_bytes) {
    read.text = content;
    kept = content->size();
  } else if (content) {
    read.left_out.push_back("text (over the bound)");
  }
  for (const auto& format : formats) {
    // kept stays at or below max_bytes, so the subtraction cannot wrap. With a bound of 10 and 4
    // bytes of text, a 7-byte format is left out (7 > 6), yet a 5-byte one after it still fits.
    if (format.data.size() > max_bytes - kept) {
      read.left_out.push_back(format.target + " (over the bound)");
      continue;
    }
    kept += format.data.size();
    read.formats.push_back(format);
  }
  return std::optional<platform::ClipboardContent>(std::move(read));
}

std::function<void()> FakeClipboard::read_content(std::size_t max_bytes, std::function<void(ContentRead)> done) {
  ++reads;
  if (!answer_reads) {
    // The content is worked out when the read is answered, so changes made while it waits are
    // seen.
    held_content_.push_back([this, max_bytes, done = std::move(done)] { done(content_read(max_bytes)); });
    return [] {};
  }
  done(content_read(max_bytes));
  return [] {};
}

platform::Clipboard::Holder FakeClipboard::holder(const std::string& text) {
  if (content != text) return Holder::other;
  if (owned) return Holder::own;
  return managed ? Holder::manager_copy : Holder::other;
}

void FakeClipboard::user_copies(std::optional<std::string> text, std::vector<platform::ClipboardContent::Format> with) {
  content = std::move(text);
  formats = std::move(with);
  owned = false;
  managed = false;
}

void FakeClipboard::manager_copies() {
  // Must be computed before owned is cleared. Content of another program stays unmanaged.
  managed = owned || managed;
  owned = false;
}

void FakeClipboard::answer_held_reads() {
  // The queues are emptied first, so a callback that starts another held read adds it for the next
  // call and not to the list being walked.
  auto held = std::move(held_);
  held_.clear();
  auto held_content = std::move(held_content_);
  held_content_.clear();
  for (auto& done : held) done(content);
  for (auto& done : held_content) done();
}

}  // namespace brindlex::testing
