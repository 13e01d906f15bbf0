#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace brindlex::platform {
namespace {

// After a call ran out of time, calls fail at once for this long instead of each waiting for
// the bound again on a keyring that does not answer.
constexpr std::chrono::seconds kQuietAfterTimeout{10};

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
std::string no_answer() { return no_access("the keyring did not answer in time"); }

// An operation failure: a locked store is a failure to access it, everything else the store's.
std::string operation_failure(const ErrorHolder& holder) {
  if (holder.error != nullptr && holder.error->domain == SECRET_ERROR &&
      holder.error->code == SECRET_ERROR_IS_LOCKED) {
    return no_access(holder.text());
  }
  return platform_failure(holder.text());
}

Result<std::unique_ptr<SecretService, Unref>> open_service(GCancellable* cancellable) {
  ErrorHolder holder;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &holder.error);
  if (service == nullptr) return fail(no_access(holder.text()));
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

}  // namespace

// One call waiting for the store's thread.
struct SecretJob {
  std::function<void(GCancellable*)> body;
  GCancellable* cancellable = g_cancellable_new();
  bool abandoned = false;  // its caller stopped waiting (guarded by the worker's mutex)
  ~SecretJob() { g_object_unref(cancellable); }
};

struct SecretCredentialStore::Worker {
  explicit Worker(std::chrono::milliseconds limit) : bound(limit) {
    // Open the connection and session early, so the first read does not pay for it.
    auto warm_up = std::make_shared<SecretJob>();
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

  // Runs `body` on the store's thread and waits for it at most `bound`.
  template <class T>
  Result<T> call(std::function<Result<T>(GCancellable*)> body) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    std::future<Result<T>> answer = promise->get_future();
    auto job = std::make_shared<SecretJob>();
    job->body = [promise, body = std::move(body)](GCancellable* cancellable) {
      try {
        promise->set_value(body(cancellable));
      } catch (const std::exception& error) {
        promise->set_value(fail(platform_failure(error.what())));
      }
    };
    {
      std::lock_guard lock(mutex);
      if (stopping) return fail(no_access("the store is closing"));
      const bool stuck = running && running->abandoned;
      if (stuck || std::chrono::steady_clock::now() < quiet_until) return fail(no_answer());
      queue.push_back(job);
    }
    wake.notify_one();
    if (answer.wait_for(bound) == std::future_status::ready) return answer.get();
    {
      std::lock_guard lock(mutex);
      job->abandoned = true;
      quiet_until = std::chrono::steady_clock::now() + kQuietAfterTimeout;
      std::erase(queue, job);
    }
    g_cancellable_cancel(job->cancellable);
    return fail(no_answer());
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
        running = job;
      }
      job->body(job->cancellable);
      std::lock_guard lock(mutex);
      running.reset();
    }
  }

  // Asks the desktop to unlock the default collection, on a thread of its own: the prompt may
  // wait for the user indefinitely. One request at a time; after the user dismissed a prompt,
  // only a write or removal (something the user asked for) asks again.
  void request_unlock(bool user_action) {
    std::lock_guard lock(unlock_mutex);
    if (unlock_closing || unlock_running) return;
    if (unlock_dismissed && !user_action) return;
    if (unlock_thread.joinable()) unlock_thread.join();  // the previous request has ended
    unlock_running = true;
    unlock_thread = std::thread([this] {
      name_this_thread("brindlex-unlock");
      const bool unlocked = unlock_default_collection(unlock_stop);
      std::lock_guard lock(unlock_mutex);
      unlock_dismissed = !unlocked;
      unlock_running = false;
    });
  }

  const std::chrono::milliseconds bound;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<SecretJob>> queue;
  std::shared_ptr<SecretJob> running;
  bool stopping = false;
  std::chrono::steady_clock::time_point quiet_until{};
  std::thread thread;

  mutable std::mutex unlock_mutex;
  std::thread unlock_thread;
  std::atomic<bool> unlock_stop{false};
  bool unlock_running = false;
  bool unlock_dismissed = false;
  bool unlock_closing = false;
};

SecretCredentialStore::SecretCredentialStore(std::chrono::milliseconds bound)
    : worker_(std::make_shared<Worker>(bound)) {}

SecretCredentialStore::~SecretCredentialStore() = default;

bool SecretCredentialStore::unlock_pending() const {
  std::lock_guard lock(worker_->unlock_mutex);
  return worker_->unlock_running;
}

Result<std::optional<std::string>> SecretCredentialStore::read(const Entry& entry) {
  Worker* worker = worker_.get();
  return worker->call<std::optional<std::string>>(
      [entry, worker](GCancellable* cancellable) -> Result<std::optional<std::string>> {
        BRINDLEX_TRY(auto service, open_service(cancellable));
        BRINDLEX_TRY(ItemList items, find_items(service.get(), entry, true, cancellable));
        bool locked = false;
        for (GList* link = items.get(); link != nullptr; link = link->next) {
          SecretItem* item = SECRET_ITEM(link->data);
          if (secret_item_get_locked(item)) {
            locked = true;
            continue;
          }
          std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
          if (!value) {
            ErrorHolder holder;
            if (!secret_item_load_secret_sync(item, cancellable, &holder.error)) {
              return fail(operation_failure(holder));
            }
            value.reset(secret_item_get_secret(item));
          }
          if (!value) return std::optional<std::string>(std::string());
          gsize length = 0;
          const gchar* bytes = secret_value_get(value.get(), &length);
          if (bytes == nullptr) return std::optional<std::string>(std::string());
          return std::optional<std::string>(std::string(bytes, length));
        }
        if (locked) {
          worker->request_unlock(false);
          return fail(locked_failure());
        }
        return std::optional<std::string>{};
      });
}

Status SecretCredentialStore::write(const Entry& entry, std::string_view secret) {
  Worker* worker = worker_.get();
  return worker->call<void>([entry, value_text = std::string(secret), worker](GCancellable* cancellable) -> Status {
    BRINDLEX_TRY(auto service, open_service(cancellable));
    BRINDLEX_TRY(auto collection, default_collection(service.get(), cancellable));
    if (collection && secret_collection_get_locked(collection.get())) {
      worker->request_unlock(true);
      return fail(locked_failure());
    }
    auto attrs = attributes(entry);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(value_text.data(), static_cast<gssize>(value_text.size()), "text/plain"));
    ErrorHolder holder;
    const gboolean stored = secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                      entry.target.c_str(), value.get(), cancellable, &holder.error);
    if (!stored) return fail(operation_failure(holder));
    return {};
  });
}

Result<bool> SecretCredentialStore::remove(const Entry& entry) {
  Worker* worker = worker_.get();
  return worker->call<bool>([entry, worker](GCancellable* cancellable) -> Result<bool> {
    BRINDLEX_TRY(auto service, open_service(cancellable));
    BRINDLEX_TRY(ItemList items, find_items(service.get(), entry, false, cancellable));
    for (GList* link = items.get(); link != nullptr; link = link->next) {
      if (secret_item_get_locked(SECRET_ITEM(link->data))) {
        worker->request_unlock(true);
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
  });
}

}  // namespace brindlex::platform
