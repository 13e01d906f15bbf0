#pragma once
// The credential store's own thread ("brindlex-secret"), which runs every keyring call so that
// no caller waits on the keyring longer than a bound:
// - a caller waits at most `bound` for its call and then fails with `no_answer` (the call is
//   cancelled); from then on calls fail at once (`unreachable`), until a probe on the thread
//   gets an answer from the keyring again. The start-up warm-up counts: a call queued behind it
//   waits no longer than the bound from the warm-up's start;
// - a write or removal whose caller gave up while it ran may have reached the keyring: once it
//   has ended, the thread reads the entry back and hands what the keyring holds to `report`.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/credential_store.h"

namespace brindlex::platform {

// One call for the store's thread.
struct SecretJob {
  std::function<void(GCancellable*)> body;
  GCancellable* cancellable = g_cancellable_new();
  bool abandoned = false;  // its caller stopped waiting (guarded by the worker's mutex)
  bool attended = true;    // a caller waits for it (not so: warm-up, probe, read-backs)
  std::chrono::steady_clock::time_point started{};
  // A write or removal: what to read back when its caller stopped waiting while it ran.
  std::optional<CredentialStore::Entry> follow;
  SecretJob() = default;
  SecretJob(const SecretJob&) = delete;
  SecretJob& operator=(const SecretJob&) = delete;
  ~SecretJob() { g_object_unref(cancellable); }
};

class SecretStoreWorker {
 public:
  using Report =
      std::function<void(const CredentialStore::Entry&, const CredentialResult<std::optional<std::string>>&)>;

  SecretStoreWorker(std::chrono::milliseconds bound, Report report);
  ~SecretStoreWorker();
  SecretStoreWorker(const SecretStoreWorker&) = delete;
  SecretStoreWorker& operator=(const SecretStoreWorker&) = delete;

  // Runs `body` on the store's thread and waits for it at most the bound. `follow`: the entry a
  // write or removal changes, read back if its caller gives up mid-way.
  template <class T>
  CredentialResult<T> call(std::function<CredentialResult<T>(GCancellable*)> body,
                           std::optional<CredentialStore::Entry> follow = std::nullopt);

  // Whether the keyring answers and the thread has nothing left to do (no read-back).
  bool settled();

 private:
  // The failure of a call that did not get to the keyring (`unreachable`) or whose caller
  // stopped waiting while it ran (`no_answer`).
  static std::unexpected<CredentialFailure> no_answer(CredentialFailureKind kind);

  // Queues `job` unless calls fail at once; on a failure, the caller's answer.
  std::optional<CredentialFailure> enqueue(const std::shared_ptr<SecretJob>& job,
                                           std::chrono::steady_clock::time_point& deadline);
  // With `mutex_` held, once the caller ran out of time: the job is dropped if it has not
  // started (`unreachable`: nothing reached the keyring), else left to end (`no_answer`).
  CredentialFailureKind abandon_locked(const std::shared_ptr<SecretJob>& job);
  void mark_unanswered();  // with `mutex_` held
  std::shared_ptr<SecretJob> read_back(const CredentialStore::Entry& entry, int attempts_left);
  void loop();

  const std::chrono::milliseconds bound_;
  const Report report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<SecretJob>> queue_;
  std::shared_ptr<SecretJob> running_;
  bool stopping_ = false;
  bool unanswered_ = false;
  bool probe_queued_ = false;
  std::thread thread_;
};

template <class T>
CredentialResult<T> SecretStoreWorker::call(std::function<CredentialResult<T>(GCancellable*)> body,
                                            std::optional<CredentialStore::Entry> follow) {
  auto promise = std::make_shared<std::promise<CredentialResult<T>>>();
  std::future<CredentialResult<T>> answer = promise->get_future();
  auto job = std::make_shared<SecretJob>();
  job->follow = std::move(follow);
  job->body = [promise, body = std::move(body)](GCancellable* cancellable) {
    try {
      promise->set_value(body(cancellable));
    } catch (const std::exception& error) {
      promise->set_value(std::unexpected(CredentialFailure{
          CredentialFailureKind::failed, std::string("Platform secure storage failure: ") + error.what()}));
    }
  };
  auto deadline = std::chrono::steady_clock::now() + bound_;
  if (auto refused = enqueue(job, deadline)) return std::unexpected(std::move(*refused));
  if (answer.wait_until(deadline) == std::future_status::ready) return answer.get();
  CredentialFailureKind kind;
  {
    std::lock_guard lock(mutex_);
    if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answer.get();
    kind = abandon_locked(job);
  }
  wake_.notify_one();
  g_cancellable_cancel(job->cancellable);
  return no_answer(kind);
}

}  // namespace brindlex::platform
