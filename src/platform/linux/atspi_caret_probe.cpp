/*
 * Reads the one character before the caret in whichever other process owns the active window,
 * using blocking accessibility calls. A query narrows from the desktop to that window, then to its
 * focused element, then to a text offset; a step that finds nothing ends it with nullopt. The
 * focused element is sought through the window's collection interface first, and by walking the
 * tree only if that yields none. Accessible objects travel between the helpers in Ref, so an early
 * return releases them. Library set-up is attempted on the first query and its outcome kept for
 * later ones.
 */
#include "platform/linux/atspi_caret_probe.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/unicode_text.h"

namespace brindlex::platform {

namespace {

// Milliseconds per AT-SPI call; an application that does not answer in time counts as unknown.
constexpr gint kCallTimeoutMs = 200;
// How long after an application starts the per-call timeout is not yet enforced on it.
constexpr gint kStartupTimeoutMs = 1000;
// Upper bound of elements looked at when an application offers no collection interface.
constexpr int kTreeWalkLimit = 3000;
// The walk runs on the main thread: a slow application must not hold it for long, whatever its size.
constexpr std::chrono::milliseconds kTreeWalkBudget{300};

// Owns one GObject reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the caller's reference without adding one; a borrowed pointer needs g_object_ref
  // first.
  explicit Ref(T* object) : object_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    // Without this check a self-move would release the object and leave the Ref empty.
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~Ref() { reset(); }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

// Fails quietly: a GError means "unknown".
bool failed(GError*& error) {
  if (error == nullptr) return false;
  g_error_free(error);
  // GLib expects a null GError on entry, so clearing it lets a caller pass the same variable to
  // its next call.
  error = nullptr;
  return true;
}

// A missing state set counts as not having the state.
bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

Ref<AtspiAccessible> child(AtspiAccessible* parent, gint index) {
  GError* error = nullptr;
  Ref<AtspiAccessible> result(atspi_accessible_get_child_at_index(parent, index, &error));
  if (failed(error)) return {};
  return result;
}

// An error gives 0, so the callers' loops simply skip that element's children.
gint child_count(AtspiAccessible* accessible) {
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(accessible, &error);
  if (failed(error)) return 0;
  return count;
}

// The active top-level window of another application.
Ref<AtspiAccessible> active_window() {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return {};
  // Drops what libatspi cached during earlier queries, so stale window and focus states are not
  // reused.
  atspi_accessible_clear_cache(desktop.get());
  const guint own_pid = static_cast<guint>(getpid());
  const gint applications = child_count(desktop.get());
  for (gint a = 0; a < applications; ++a) {
    Ref<AtspiAccessible> application = child(desktop.get(), a);
    if (!application) continue;
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(application.get(), &error);
    // Skipping our own process means its windows are never taken as the target, even when active.
    if (failed(error) || pid == own_pid) continue;
    const gint windows = child_count(application.get());
    for (gint w = 0; w < windows; ++w) {
      Ref<AtspiAccessible> window = child(application.get(), w);
      if (window && has_state(window.get(), ATSPI_STATE_ACTIVE)) return window;
    }
  }
  return {};
}

Ref<AtspiAccessible> focused_by_collection(AtspiAccessible* window) {
  Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
  if (!collection) return {};
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  const AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focused);
  Ref<AtspiStateSet> states(atspi_state_set_new(wanted));
  // The state set holds its own copy of the values, so the array can go.
  g_array_free(wanted, TRUE);
  Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
  GError* error = nullptr;
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                 TRUE, &error);
  if (failed(error) || matches == nullptr) return {};
  Ref<AtspiAccessible> result;
  // Each element carries a reference that g_array_free does not release: the first non-null match
  // moves into the result, and further ones are released here.
  for (guint i = 0; i < matches->len; ++i) {
    AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
    if (!result && match != nullptr) {
      result = Ref<AtspiAccessible>(match);
    } else if (match != nullptr) {
      g_object_unref(match);
    }
  }
  g_array_free(matches, TRUE);
  return result;
}

Ref<AtspiAccessible> focused_by_walk(AtspiAccessible* window) {
  std::vector<Ref<AtspiAccessible>> stack;
  // The caller keeps its own reference to the window; the stack needs a second one to release.
  stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(window)));
  int visited = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTreeWalkBudget;
  while (!stack.empty() && visited < kTreeWalkLimit && std::chrono::steady_clock::now() < deadline) {
    Ref<AtspiAccessible> node = std::move(stack.back());
    stack.pop_back();
    ++visited;
    // The window itself never matches, but its children are still searched.
    if (node.get() != window && has_state(node.get(), ATSPI_STATE_FOCUSED)) return node;
    const gint count = child_count(node.get());
    // Pushed last to first, so child 0 is popped first and the walk goes depth-first in child
    // order.
    for (gint i = count - 1; i >= 0; --i) {
      if (Ref<AtspiAccessible> next = child(node.get(), i)) stack.push_back(std::move(next));
    }
  }
  return {};
}

}  // namespace

std::optional<char32_t> AtspiCaretProbe::character_before_caret() {
  if (!tried_init_) {
    // Set before the attempt, so a failed start is not retried on later queries.
    tried_init_ = true;
    const int status = atspi_init();
    // atspi_init returns 1 when it was already initialised, which is just as usable.
    available_ = status == 0 || status == 1;
    if (available_) atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
  }
  if (!available_) return std::nullopt;

  Ref<AtspiAccessible> window = active_window();
  if (!window) return std::nullopt;
  Ref<AtspiAccessible> focused = focused_by_collection(window.get());
  if (!focused) focused = focused_by_walk(window.get());
  if (!focused) return std::nullopt;

  Ref<AtspiText> text(atspi_accessible_get_text_iface(focused.get()));
  if (!text) return std::nullopt;

  GError* error = nullptr;
  gint start = atspi_text_get_caret_offset(text.get(), &error);
  if (failed(error)) return std::nullopt;
  const gint selections = atspi_text_get_n_selections(text.get(), &error);
  if (failed(error)) return std::nullopt;
  if (selections > 0) {
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
    if (failed(error) || range == nullptr) return std::nullopt;
    if (range->start_offset != range->end_offset) {
      // A selection may run backwards, so the lower end is taken: offsets 9 and 4 give start 4,
      // and the character at offset 3 is read. An empty range keeps the caret offset.
      start = range->start_offset < range->end_offset ? range->start_offset : range->end_offset;
    }
    g_free(range);
  }
  // At offset 0 nothing precedes the caret, and a negative offset is no position.
  if (start <= 0) return std::nullopt;

  // Offsets count characters, not bytes, so this range is one character even where its UTF-8 form
  // is longer.
  gchar* before = atspi_text_get_text(text.get(), start - 1, start, &error);
  if (failed(error) || before == nullptr) return std::nullopt;
  const std::u32string chars = text::decode(before);
  g_free(before);
  if (chars.empty()) return std::nullopt;
  return chars.back();
}

}  // namespace brindlex::platform
