/*
 * Runs an unlock request on a thread of its own: it looks up the default collection, asks the
 * service to unlock it and, when the service hands back a prompt, shows it and spins a private
 * main loop until the answer or `stop_`. At most one such thread runs at a time; `running_` and
 * `closing_` are guarded by `mutex_`, while `stop_` is atomic because the loop's timer polls it
 * without the lock. The outcome is dropped, so callers learn from pending() just whether the
 * thread is still at work.
 */
#include "platform/linux/secret_unlock_prompt.h"

#include <gio/gio.h>
#include <pthread.h>

#include <string>

namespace brindlex::platform {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// Consumes the floating `args` and returns a reply the caller must unref, or null on an error, a
// timeout or a reply of another type. The 5000 ms limit bounds the call itself, not the user's
// answer, which arrives later as a signal.
GVariant* call_secrets(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                       GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, kSecretsName, path, interface, method, args,
                                     reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Lives on the stack of unlock_on_bus, so the signal handler and the timer that point to it must
// be gone before that returns. `dismissed` starts true: a wait that ends without an answer counts
// as not unlocked.
struct PromptWait {
  GMainLoop* loop = nullptr;
  const std::atomic<bool>* stop = nullptr;
  bool completed = false;
  bool dismissed = true;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                         gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  gboolean dismissed = TRUE;
  if (g_variant_is_of_type(args, G_VARIANT_TYPE("(bv)"))) g_variant_get(args, "(bv)", &dismissed, nullptr);
  wait->completed = true;
  wait->dismissed = dismissed != FALSE;
  g_main_loop_quit(wait->loop);
}

gboolean on_prompt_tick(gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  if (wait->stop->load()) g_main_loop_quit(wait->loop);
  return G_SOURCE_CONTINUE;
}

// Asks the Secret Service to unlock the default collection and waits for the user's answer to
// its prompt, until `stop`. At `stop` the prompt is left to the user, not dismissed:
// gnome-keyring 42 ends itself on a Dismiss of an unlock prompt. True when unlocked.
bool unlock_on_bus(GDBusConnection* bus, GMainContext* context, const std::atomic<bool>& stop) {
  constexpr const char* kService = "/org/freedesktop/secrets";
  constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
  GVariant* alias = call_secrets(bus, kService, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (alias == nullptr) return false;
  const gchar* found = nullptr;
  g_variant_get(alias, "(&o)", &found);
  const std::string collection = found;
  g_variant_unref(alias);
  // "/" is the service's way to say that no collection has the alias.
  if (collection == "/") return false;

  const char* paths[] = {collection.c_str(), nullptr};
  GVariant* reply = call_secrets(bus, kService, kServiceInterface, "Unlock", g_variant_new("(^ao)", paths), "(aoo)");
  if (reply == nullptr) return false;
  GVariant* unlocked = nullptr;
  const gchar* prompt_path = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt_path);
  const bool already = g_variant_n_children(unlocked) > 0;
  // "&o" only borrows from `reply`, so the path is copied before the unref; "@ao" gave a reference
  // of its own.
  const std::string prompt = prompt_path;
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  // No prompt is needed: the collection was unlocked at once if it is in the returned list.
  if (prompt == "/") return already;

  PromptWait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  wait.stop = &stop;
  // Subscribed before Prompt is called, so that a quick answer is not missed. It waits in
  // `context` until the loop runs.
  const guint subscription =
      g_dbus_connection_signal_subscribe(bus, kSecretsName, kPromptInterface, "Completed", prompt.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &wait, nullptr);
  GSource* tick = g_timeout_source_new(100);
  g_source_set_callback(tick, on_prompt_tick, &wait, nullptr);
  g_source_attach(tick, context);
  if (GVariant* shown =
          call_secrets(bus, prompt.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr)) {
    g_variant_unref(shown);
    if (!stop.load()) g_main_loop_run(wait.loop);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_loop_unref(wait.loop);
  return wait.completed && !wait.dismissed;
}

bool unlock_default_collection(const std::atomic<bool>& stop) {
  GMainContext* context = g_main_context_new();
  // Signals are delivered to the context that is the thread's default when subscribing; without
  // this push they would go to the global one and the loop here would never see them.
  g_main_context_push_thread_default(context);
  bool unlocked = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    unlocked = unlock_on_bus(bus, context, stop);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return unlocked;
}

}  // namespace

UnlockPrompt::~UnlockPrompt() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // Set after the lock is released, as is the join: the thread needs `mutex_` to clear `running_`
  // before it can end.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void UnlockPrompt::request() {
  std::lock_guard lock(mutex_);
  if (closing_ || running_) return;
  // Cannot deadlock under the lock: with `running_` false the thread is past its last use of
  // `mutex_`. Assigning over a joinable std::thread would terminate the program.
  if (thread_.joinable()) thread_.join();  // the previous request has ended
  running_ = true;
  thread_ = std::thread([this] {
    (void)pthread_setname_np(pthread_self(), "brindlex-unlock");
    (void)unlock_default_collection(stop_);
    std::lock_guard lock(mutex_);
    running_ = false;
  });
}

bool UnlockPrompt::pending() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace brindlex::platform
