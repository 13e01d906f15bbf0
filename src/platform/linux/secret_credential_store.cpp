#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace brindlex::platform {
namespace {

// How often a late write's outcome is read back while the keyring still gives no answer.
constexpr int kReadBackAttempts = 5;

// Set on the store's thread when the current call got no answer from the keyring (it timed out
// or was cancelled), as opposed to an answer that is a failure.
thread_local bool t_no_answer = false;

bool is_no_answer(const GError* error) {
  if (error == nullptr) return false;
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

const SecretSchema* schema() {
  static const SecretSchema value = {
      "app.brindlex.desktop.Setting",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
struct ValueUnref {
  void operator()(SecretValue* p) const { secret_value_unref(p); }
};
struct ItemListFree {
  void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

std::string no_access(const std::string& detail) { return "Couldn't access platform secure storage: " + detail; }
std::string platform_failure(const std::string& detail) { return "Platform secure storage failure: " + detail; }
std::string locked_failure() { return no_access("the keyring is locked"); }
std::string no_answer() { return std::string(kStoreNoAnswer); }

// An operation failure: a locked store is a failure to access it, everything else the store's.
std::string operation_failure(const ErrorHolder& holder) {
  if (is_no_answer(holder.error)) t_no_answer = true;
  if (holder.error != nullptr && holder.error->domain == SECRET_ERROR &&
      holder.error->code == SECRET_ERROR_IS_LOCKED) {
    return no_access(holder.text());
  }
  return platform_failure(holder.text());
}

Result<std::unique_ptr<SecretService, Unref>> open_service(GCancellable* cancellable) {
  ErrorHolder holder;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &holder.error);
  if (service == nullptr) {
    if (is_no_answer(holder.error)) t_no_answer = true;
    return fail(no_access(holder.text()));
  }
  return std::unique_ptr<SecretService, Unref>(service);
}

std::unique_ptr<GHashTable, HashUnref> attributes(const CredentialStore::Entry& entry) {
  return std::unique_ptr<GHashTable, HashUnref>(secret_attributes_build(
      schema(), "service", entry.service.c_str(), "user", entry.user.c_str(), "target", entry.target.c_str(),
      nullptr));
}

// Every item of the entry, locked ones included; never unlocks (so never prompts).
Result<ItemList> find_items(SecretService* service, const CredentialStore::Entry& entry, bool load_secrets,
                            GCancellable* cancellable) {
  auto attrs = attributes(entry);
  const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  ErrorHolder holder;
  ItemList items(secret_service_search_sync(service, schema(), attrs.get(), static_cast<SecretSearchFlags>(flags),
                                            cancellable, &holder.error));
  if (holder.error != nullptr) return fail(operation_failure(holder));
  return items;
}

// The default collection (none when the service has none), without unlocking it.
Result<std::unique_ptr<SecretCollection, Unref>> default_collection(SecretService* service,
                                                                    GCancellable* cancellable) {
  ErrorHolder holder;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, cancellable, &holder.error);
  if (holder.error != nullptr) return fail(operation_failure(holder));
  return std::unique_ptr<SecretCollection, Unref>(collection);
}

void name_this_thread(const char* name) { (void)pthread_setname_np(pthread_self(), name); }

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

GVariant* call_secrets(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                       GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, kSecretsName, path, interface, method, args,
                                     reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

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
// its prompt, until `stop`. Spoken to directly rather than through libsecret, whose unlock never
// returns once cancelled. At `stop` the prompt is left to the user, not dismissed: gnome-keyring
// 42 ends itself on a Dismiss of an unlock prompt. True when unlocked.
bool unlock_on_bus(GDBusConnection* bus, GMainContext* context, const std::atomic<bool>& stop) {
  constexpr const char* kService = "/org/freedesktop/secrets";
  constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
  GVariant* alias = call_secrets(bus, kService, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (alias == nullptr) return false;
  const gchar* found = nullptr;
  g_variant_get(alias, "(&o)", &found);
  const std::string collection = found;
  g_variant_unref(alias);
  if (collection == "/") return false;

  const char* paths[] = {collection.c_str(), nullptr};
  GVariant* reply = call_secrets(bus, kService, kServiceInterface, "Unlock", g_variant_new("(^ao)", paths), "(aoo)");
  if (reply == nullptr) return false;
  GVariant* unlocked = nullptr;
  const gchar* prompt_path = nullptr;
  g_variant_get(reply, "(@ao&o)", &unlocked, &prompt_path);
  const bool already = g_variant_n_children(unlocked) > 0;
  const std::string prompt = prompt_path;
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  if (prompt == "/") return already;

  PromptWait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  wait.stop = &stop;
  const guint subscription =
      g_dbus_connection_signal_subscribe(bus, kSecretsName, kPromptInterface, "Completed", prompt.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &wait, nullptr);
  GSource* tick = g_timeout_source_new(100);
  g_source_set_callback(tick, on_prompt_tick, &wait, nullptr);
  g_source_attach(tick, context);
  if (GVariant* shown = call_secrets(bus, prompt.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""),
                                     nullptr)) {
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

// Asks the Secret Service something cheap, again and again, until it answers (an error reply
// counts: the bus answered for it) or `cancellable` fires. Each try waits at most `bound`.
void wait_until_the_keyring_answers(std::chrono::milliseconds bound, GCancellable* cancellable) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
  if (bus == nullptr) return;  // no bus: calls fail at once with their own message
  while (!g_cancellable_is_cancelled(cancellable)) {
    ErrorHolder holder;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(bound.count()), cancellable, &holder.error);
    if (reply != nullptr) g_variant_unref(reply);
    if (!is_no_answer(holder.error)) break;
  }
  if (g_cancellable_is_cancelled(cancellable)) t_no_answer = true;
  g_object_unref(bus);
}

Result<std::optional<std::string>> read_item(const CredentialStore::Entry& entry, GCancellable* cancellable,
                                             bool& locked);

}  // namespace

// One call for the store's thread.
struct SecretJob {
  std::function<void(GCancellable*)> body;
  GCancellable* cancellable = g_cancellable_new();
  bool abandoned = false;  // its caller stopped waiting (guarded by the worker's mutex)
  bool attended = true;    // a caller waits for it (not so: warm-up, probe, read-backs)
  std::chrono::steady_clock::time_point started{};
  // A write or removal: what to read back when its caller stopped waiting while it ran.
  std::optional<CredentialStore::Entry> follow;
  ~SecretJob() { g_object_unref(cancellable); }
};

struct SecretCredentialStore::Worker {
  Worker(std::chrono::milliseconds limit, SecretCredentialStore& owner) : bound(limit), store(owner) {
    // Open the connection and session early, so the first read does not pay for it. Nobody
    // waits for it, but a call queued behind it waits no longer than the bound from its start.
    auto warm_up = std::make_shared<SecretJob>();
    warm_up->attended = false;
    warm_up->body = [](GCancellable* cancellable) { (void)open_service(cancellable); };
    queue.push_back(std::move(warm_up));
    thread = std::thread([this] { loop(); });
  }

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      if (running) g_cancellable_cancel(running->cancellable);
      for (auto& job : queue) g_cancellable_cancel(job->cancellable);
    }
    wake.notify_all();
    thread.join();
    {
      std::lock_guard lock(unlock_mutex);
      unlock_closing = true;
    }
    unlock_stop = true;  // stops waiting for a prompt still open
    if (unlock_thread.joinable()) unlock_thread.join();
  }

  // Runs `body` on the store's thread and waits for it at most `bound`. While the keyring gives
  // no answer (a caller ran out of time and no call has been answered since), fails at once.
  // `follow`: the entry a write or removal changes, read back if its caller gives up mid-way.
  template <class T>
  Result<T> call(std::function<Result<T>(GCancellable*)> body, std::optional<Entry> follow = std::nullopt) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    std::future<Result<T>> answer = promise->get_future();
    auto job = std::make_shared<SecretJob>();
    job->follow = std::move(follow);
    job->body = [promise, body = std::move(body)](GCancellable* cancellable) {
      try {
        promise->set_value(body(cancellable));
      } catch (const std::exception& error) {
        promise->set_value(fail(platform_failure(error.what())));
      }
    };
    auto deadline = std::chrono::steady_clock::now() + bound;
    {
      std::lock_guard lock(mutex);
      if (stopping) return fail(no_access("the store is closing"));
      if (unanswered || (running && running->abandoned)) return fail(no_answer());
      if (running && !running->attended) deadline = std::min(deadline, running->started + bound);
      if (deadline <= std::chrono::steady_clock::now()) {
        mark_unanswered();  // e.g. the start-up warm-up has hung for the whole bound
        return fail(no_answer());
      }
      queue.push_back(job);
    }
    wake.notify_one();
    if (answer.wait_until(deadline) == std::future_status::ready) return answer.get();
    {
      std::lock_guard lock(mutex);
      if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answer.get();
      job->abandoned = true;
      std::erase(queue, job);  // not started: nothing reached the keyring
      mark_unanswered();
    }
    wake.notify_one();
    g_cancellable_cancel(job->cancellable);
    return fail(no_answer());
  }

  // Guarded by `mutex`. Calls fail at once until the keyring answers again, which a probe on the
  // store's thread finds out.
  void mark_unanswered() {
    unanswered = true;
    if (probe_queued) return;
    probe_queued = true;
    auto probe = std::make_shared<SecretJob>();
    probe->attended = false;
    probe->body = [this](GCancellable* cancellable) {
      {
        std::lock_guard lock(mutex);
        probe_queued = false;
      }
      wait_until_the_keyring_answers(bound, cancellable);
    };
    queue.push_back(std::move(probe));
  }

  // Reads `entry` back after a write or removal whose caller gave up has ended, and reports what
  // the keyring holds. Still no answer: tries again, a few times.
  std::shared_ptr<SecretJob> read_back(const Entry& entry, int attempts_left) {
    auto job = std::make_shared<SecretJob>();
    job->attended = false;
    job->body = [this, entry, attempts_left](GCancellable* cancellable) {
      bool locked = false;
      Result<std::optional<std::string>> held = read_item(entry, cancellable, locked);
      if (held && locked) held = fail(locked_failure());
      if (t_no_answer) {
        std::lock_guard lock(mutex);
        if (!stopping && attempts_left > 1) {
          if (!unanswered) mark_unanswered();
          queue.push_back(read_back(entry, attempts_left - 1));
        }
        return;
      }
      store.report_late_outcome(entry, held);
    };
    return job;
  }

  void loop() {
    name_this_thread("brindlex-secret");
    for (;;) {
      std::shared_ptr<SecretJob> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        job = queue.front();
        queue.pop_front();
        job->started = std::chrono::steady_clock::now();
        running = job;
      }
      t_no_answer = false;
      job->body(job->cancellable);
      std::lock_guard lock(mutex);
      running.reset();
      if (!t_no_answer && !job->abandoned) unanswered = false;
      if (job->abandoned && job->follow && !stopping) queue.push_front(read_back(*job->follow, kReadBackAttempts));
    }
  }

  // Asks the desktop to unlock the default collection, on a thread of its own: the prompt may
  // wait for the user indefinitely. One request at a time; only writes and removals (something
  // the user asked for) ask.
  void request_unlock() {
    std::lock_guard lock(unlock_mutex);
    if (unlock_closing || unlock_running) return;
    if (unlock_thread.joinable()) unlock_thread.join();  // the previous request has ended
    unlock_running = true;
    unlock_thread = std::thread([this] {
      name_this_thread("brindlex-unlock");
      (void)unlock_default_collection(unlock_stop);
      std::lock_guard lock(unlock_mutex);
      unlock_running = false;
    });
  }

  Status write(const Entry& entry, std::string_view secret, bool may_ask_unlock) {
    return call<void>(
        [this, entry, value_text = std::string(secret), may_ask_unlock](GCancellable* cancellable) -> Status {
          BRINDLEX_TRY(auto service, open_service(cancellable));
          BRINDLEX_TRY(auto collection, default_collection(service.get(), cancellable));
          if (collection && secret_collection_get_locked(collection.get())) {
            if (may_ask_unlock) request_unlock();
            return fail(locked_failure());
          }
          auto attrs = attributes(entry);
          std::unique_ptr<SecretValue, ValueUnref> value(
              secret_value_new(value_text.data(), static_cast<gssize>(value_text.size()), "text/plain"));
          ErrorHolder holder;
          const gboolean stored =
              secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                        entry.target.c_str(), value.get(), cancellable, &holder.error);
          if (!stored) return fail(operation_failure(holder));
          return {};
        },
        entry);
  }

  bool settled() {
    std::lock_guard lock(mutex);
    return !unanswered && !running && queue.empty();
  }

  const std::chrono::milliseconds bound;
  SecretCredentialStore& store;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<SecretJob>> queue;
  std::shared_ptr<SecretJob> running;
  bool stopping = false;
  bool unanswered = false;
  bool probe_queued = false;
  std::thread thread;

  mutable std::mutex unlock_mutex;
  std::thread unlock_thread;
  std::atomic<bool> unlock_stop{false};
  bool unlock_running = false;
  bool unlock_closing = false;
};

namespace {

// The entry's secret, never unlocking; `locked` tells that only locked items were found.
Result<std::optional<std::string>> read_item(const CredentialStore::Entry& entry, GCancellable* cancellable,
                                             bool& locked) {
  BRINDLEX_TRY(auto service, open_service(cancellable));
  BRINDLEX_TRY(ItemList items, find_items(service.get(), entry, true, cancellable));
  locked = false;
  for (GList* link = items.get(); link != nullptr; link = link->next) {
    SecretItem* item = SECRET_ITEM(link->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) {
      ErrorHolder holder;
      if (!secret_item_load_secret_sync(item, cancellable, &holder.error)) return fail(operation_failure(holder));
      value.reset(secret_item_get_secret(item));
    }
    locked = false;
    if (!value) return std::optional<std::string>(std::string());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr) return std::optional<std::string>(std::string());
    return std::optional<std::string>(std::string(bytes, length));
  }
  return std::optional<std::string>{};
}

}  // namespace

SecretCredentialStore::SecretCredentialStore(std::chrono::milliseconds bound)
    : worker_(std::make_shared<Worker>(bound, *this)) {}

SecretCredentialStore::~SecretCredentialStore() = default;

bool SecretCredentialStore::unlock_pending() const {
  std::lock_guard lock(worker_->unlock_mutex);
  return worker_->unlock_running;
}

bool SecretCredentialStore::settled() const { return worker_->settled(); }

Result<std::optional<std::string>> SecretCredentialStore::read(const Entry& entry) {
  return worker_->call<std::optional<std::string>>(
      [entry](GCancellable* cancellable) -> Result<std::optional<std::string>> {
        bool locked = false;
        BRINDLEX_TRY(auto held, read_item(entry, cancellable, locked));
        // A read never asks to unlock: a prompt nobody asked for would take the keyboard.
        if (locked) return fail(locked_failure());
        return held;
      });
}

Status SecretCredentialStore::write(const Entry& entry, std::string_view secret) {
  return worker_->write(entry, secret, true);
}

Status SecretCredentialStore::write_quietly(const Entry& entry, std::string_view secret) {
  return worker_->write(entry, secret, false);
}

Result<bool> SecretCredentialStore::remove(const Entry& entry) {
  Worker* worker = worker_.get();
  return worker->call<bool>(
      [entry, worker](GCancellable* cancellable) -> Result<bool> {
        BRINDLEX_TRY(auto service, open_service(cancellable));
        BRINDLEX_TRY(ItemList items, find_items(service.get(), entry, false, cancellable));
        for (GList* link = items.get(); link != nullptr; link = link->next) {
          if (secret_item_get_locked(SECRET_ITEM(link->data))) {
            worker->request_unlock();
            return fail(locked_failure());
          }
        }
        bool removed = false;
        for (GList* link = items.get(); link != nullptr; link = link->next) {
          ErrorHolder holder;
          if (!secret_item_delete_sync(SECRET_ITEM(link->data), cancellable, &holder.error)) {
            return fail(operation_failure(holder));
          }
          removed = true;
        }
        return removed;
      },
      entry);
}

}  // namespace brindlex::platform
