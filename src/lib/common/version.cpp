// The program's version text. It stands alone in this file so that one build can link a program
// of another version (an object defining kVersion, linked ahead of this library) for update tests.
#include "common/identity.h"

#ifndef BRINDLEX_VERSION_TEXT
#define BRINDLEX_VERSION_TEXT "0.4.7"
#endif

namespace brindlex {

const std::string_view kVersion = BRINDLEX_VERSION_TEXT;

}  // namespace brindlex
