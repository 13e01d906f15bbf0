// Compiled by the guard tests only: with DROP_CREDENTIAL or DROP_SETTING defined, a result is
// dropped unread, which must not compile.
#include "app_core/settings_store.h"
#include "platform/credential_store.h"

namespace brindlex {

void read_both(platform::CredentialStore& store, App& app) {
#ifdef DROP_CREDENTIAL
  store.read(platform::CredentialStore::Entry{});
#else
  (void)store.read(platform::CredentialStore::Entry{});
#endif
#ifdef DROP_SETTING
  get_setting_detailed(app, "key");
#else
  if (!get_setting_detailed(app, "key")) return;
#endif
}

}  // namespace brindlex
