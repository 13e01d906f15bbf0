/*
 * Tests fill the script with answer() and refuse(), then hand the client to the code under test as
 * its HTTP service. perform_detailed looks the request up and decides the outcome; perform calls
 * it and keeps just the message of a failure. One mutex guards the script and the record, because
 * requests may come from other threads than the test's.
 */
#pragma once
// An HTTP client for the personal-library tests that answers from a script and records the
// requests it saw.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace brindlex::testing {

// Answers by URL; an unscripted URL answers 404. A scripted failure is the client's message.
class ScriptedHttpClient : public platform::HttpClient {
 public:
  // Scripting a URL again replaces what was there, whether it was an answer or a refusal.
  void answer(const std::string& url, long status, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lock(mutex_);
    answers_[url] = Result<platform::HttpResponse>(platform::HttpResponse{status, std::move(headers), std::move(body)});
  }
  void refuse(const std::string& url, std::string message) {
    std::lock_guard lock(mutex_);
    answers_[url] = Result<platform::HttpResponse>(fail(std::move(message)));
  }
  // Takes precedence over the answers by URL and stays in force, since no method clears it.
  void refuse_everything(std::string message) {
    std::lock_guard lock(mutex_);
    everything_fails_ = std::move(message);
  }

  platform::HttpOutcome perform_detailed(const platform::HttpRequest& request) override {
    using platform::HttpFailure, platform::HttpFailureKind;
    std::lock_guard lock(mutex_);
    // Recorded before the outcome is decided, so refused and unscripted requests are listed too.
    requests.push_back(request);
    if (everything_fails_) return std::unexpected(HttpFailure{HttpFailureKind::other, *everything_fails_});
    auto it = answers_.find(request.url);
    if (it == answers_.end()) return platform::HttpResponse{404, {}, "not here"};
    if (!it->second) return std::unexpected(HttpFailure{HttpFailureKind::other, it->second.error()});
    // Mimics a client that stops at the request's limit. With a limit of 10 bytes, a scripted body
    // of 10 is returned and one of 11 fails as too_large.
    if (it->second->body.size() > request.max_body_bytes) {
      return std::unexpected(
          HttpFailure{HttpFailureKind::too_large,
                      "the reply body is larger than " + std::to_string(request.max_body_bytes) + " bytes"});
    }
    return *it->second;
  }
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    // Must not take mutex_ itself: perform_detailed locks it, and a std::mutex cannot be locked
    // twice by one thread.
    auto outcome = perform_detailed(request);
    if (!outcome) return fail(std::move(outcome.error().message));
    return std::move(*outcome);
  }

  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& request : requests) out.push_back(request.url);
    return out;
  }

  // Public and read without the lock, so look at it directly once the requests are done; urls()
  // takes the lock and returns a copy.
  std::vector<platform::HttpRequest> requests;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Result<platform::HttpResponse>> answers_;
  std::optional<std::string> everything_fails_;
};

}  // namespace brindlex::testing
