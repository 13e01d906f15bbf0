#pragma once
// Asking the desktop to unlock the default keyring collection, spoken to the Secret Service
// over D-Bus directly (libsecret's unlock never returns once cancelled). The desktop shows its
// prompt, which may wait for the user for as long as it takes, so each request runs on a
// thread of its own ("brindlex-unlock").
#include <atomic>
#include <mutex>
#include <thread>

namespace brindlex::platform {

class UnlockPrompt {
 public:
  UnlockPrompt() = default;
  // Stops waiting for a prompt still open (leaving it to the user) and joins its thread.
  ~UnlockPrompt();
  UnlockPrompt(const UnlockPrompt&) = delete;
  UnlockPrompt& operator=(const UnlockPrompt&) = delete;

  // Starts a request unless one is waiting already.
  void request();
  // Whether a request is waiting on the desktop's prompt.
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool running_ = false;
  bool closing_ = false;
};

}  // namespace brindlex::platform
