#include "platform/linux/secret_store_worker.h"

#include <pthread.h>

#include <algorithm>

#include "platform/linux/secret_service_calls.h"

namespace brindlex::platform {
namespace {

// How often a late write's outcome is read back while the keyring still gives no answer.
constexpr int kReadBackAttempts = 5;

}  // namespace

SecretStoreWorker::SecretStoreWorker(std::chrono::milliseconds bound, Report report)
    : bound_(bound), report_(std::move(report)) {
  // Open the connection and session early, so the first read does not pay for it. Nobody
  // waits for it, but a call queued behind it waits no longer than the bound from its start.
  auto warm_up = std::make_shared<SecretJob>();
  warm_up->attended = false;
  warm_up->body = [](GCancellable* cancellable) { secret_service::open_session(cancellable); };
  queue_.push_back(std::move(warm_up));
  thread_ = std::thread([this] { loop(); });
}

SecretStoreWorker::~SecretStoreWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (running_) g_cancellable_cancel(running_->cancellable);
    for (auto& job : queue_) g_cancellable_cancel(job->cancellable);
  }
  wake_.notify_all();
  thread_.join();
}

std::unexpected<CredentialFailure> SecretStoreWorker::no_answer(CredentialFailureKind kind) {
  return std::unexpected(CredentialFailure{kind, std::string(kStoreNoAnswer)});
}

std::optional<CredentialFailure> SecretStoreWorker::enqueue(const std::shared_ptr<SecretJob>& job,
                                                            std::chrono::steady_clock::time_point& deadline) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return secret_service::no_access_failure(CredentialFailureKind::unreachable, "the store is closing");
    }
    // While the keyring gives no answer (a caller ran out of time and no call has been answered
    // since), calls fail at once.
    if (unanswered_ || (running_ && running_->abandoned)) return no_answer(CredentialFailureKind::unreachable).error();
    if (running_ && !running_->attended) deadline = std::min(deadline, running_->started + bound_);
    if (deadline <= std::chrono::steady_clock::now()) {
      mark_unanswered();  // e.g. the start-up warm-up has hung for the whole bound
      return no_answer(CredentialFailureKind::unreachable).error();
    }
    queue_.push_back(job);
  }
  wake_.notify_one();
  return std::nullopt;
}

CredentialFailureKind SecretStoreWorker::abandon_locked(const std::shared_ptr<SecretJob>& job) {
  job->abandoned = true;
  const bool never_started = std::erase(queue_, job) > 0;
  mark_unanswered();
  return never_started ? CredentialFailureKind::unreachable : CredentialFailureKind::no_answer;
}

// Calls fail at once until the keyring answers again, which a probe on the store's thread
// finds out.
void SecretStoreWorker::mark_unanswered() {
  unanswered_ = true;
  if (probe_queued_) return;
  probe_queued_ = true;
  auto probe = std::make_shared<SecretJob>();
  probe->attended = false;
  probe->body = [this](GCancellable* cancellable) {
    {
      std::lock_guard lock(mutex_);
      probe_queued_ = false;
    }
    secret_service::wait_until_the_service_answers(bound_, cancellable);
  };
  queue_.push_back(std::move(probe));
}

// Reads `entry` back after a write or removal whose caller gave up has ended, and reports what
// the keyring holds. Still no answer: tries again, a few times.
std::shared_ptr<SecretJob> SecretStoreWorker::read_back(const CredentialStore::Entry& entry, int attempts_left) {
  auto job = std::make_shared<SecretJob>();
  job->attended = false;
  job->body = [this, entry, attempts_left](GCancellable* cancellable) {
    bool locked = false;
    CredentialResult<std::optional<std::string>> held = secret_service::read_item(entry, cancellable, locked);
    if (held && locked) held = std::unexpected(secret_service::locked_failure());
    if (secret_service::no_answer_seen()) {
      std::lock_guard lock(mutex_);
      if (!stopping_ && attempts_left > 1) {
        if (!unanswered_) mark_unanswered();
        queue_.push_back(read_back(entry, attempts_left - 1));
      }
      return;
    }
    report_(entry, held);
  };
  return job;
}

void SecretStoreWorker::loop() {
  (void)pthread_setname_np(pthread_self(), "brindlex-secret");
  for (;;) {
    std::shared_ptr<SecretJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
      job->started = std::chrono::steady_clock::now();
      running_ = job;
    }
    secret_service::reset_no_answer();
    job->body(job->cancellable);
    std::lock_guard lock(mutex_);
    running_.reset();
    if (!secret_service::no_answer_seen() && !job->abandoned) unanswered_ = false;
    if (job->abandoned && job->follow && !stopping_) queue_.push_front(read_back(*job->follow, kReadBackAttempts));
  }
}

bool SecretStoreWorker::settled() {
  std::lock_guard lock(mutex_);
  return !unanswered_ && !running_ && queue_.empty();
}

}  // namespace brindlex::platform
