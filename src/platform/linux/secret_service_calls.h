#pragma once
// The calls to the freedesktop Secret Service through libsecret that the credential store is
// made of. Each blocks until the service answers or `cancellable` fires; none ever unlocks (so
// none ever prompts). They run on the store's own thread.
#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace brindlex::platform::secret_service {

// Whether a call on this thread, since the last reset, got no answer from the service (it
// timed out or was cancelled), as opposed to an answer that is a failure.
void reset_no_answer();
bool no_answer_seen();

CredentialFailure locked_failure();
CredentialFailure no_access_failure(CredentialFailureKind kind, const std::string& detail);
CredentialFailure platform_failure(const std::string& detail);

// Opens the connection and session (what the first call would otherwise pay for).
void open_session(GCancellable* cancellable);

// The entry's secret (none: no item); `locked` tells that only locked items were found.
CredentialResult<std::optional<std::string>> read_item(const CredentialStore::Entry& entry, GCancellable* cancellable,
                                                       bool& locked);

// Creates the entry's item in the default collection or replaces its secret. A locked default
// collection is not written to: `collection_locked` is set and the failure is `locked`.
CredentialResult<void> store_item(const CredentialStore::Entry& entry, std::string_view secret,
                                  GCancellable* cancellable, bool& collection_locked);

// Deletes every item of the entry; true when there was one. When one of them is locked nothing
// is deleted: `item_locked` is set and the failure is `locked`.
CredentialResult<bool> remove_items(const CredentialStore::Entry& entry, GCancellable* cancellable, bool& item_locked);

// Asks the service something cheap, again and again, until it answers (an error reply counts:
// the bus answered for it) or `cancellable` fires. Each try waits at most `bound`.
void wait_until_the_service_answers(std::chrono::milliseconds bound, GCancellable* cancellable);

}  // namespace brindlex::platform::secret_service
