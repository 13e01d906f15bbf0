#pragma once
// Glob patterns over Unicode text, as the permission table and the opener's scopes use them.
#include <string_view>

namespace brindlex {

// Glob match of the whole text: "*" any run of characters, "?" one character, "[...]" one
// character of a set (ranges "a-z", negation "[!...]" or "[^...]"); anything else itself.
// Characters are Unicode scalar values of UTF-8 text.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace brindlex
