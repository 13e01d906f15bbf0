// The version of the program that the update end-to-end test offers as the next release.
#include "common/identity.h"

namespace brindlex {

const std::string_view kVersion = "0.4.8";

}  // namespace brindlex
