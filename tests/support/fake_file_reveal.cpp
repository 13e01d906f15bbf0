/*
 * Notes the item before looking at the failure, so failed requests are recorded too.
 */
#include "support/fake_file_reveal.h"

namespace brindlex::testing {

void FakeFileReveal::reveal(const std::filesystem::path& item, std::function<void(Status)> done) {
  revealed.push_back(item);
  if (failure) return done(fail(*failure));
  done({});
}

}  // namespace brindlex::testing
