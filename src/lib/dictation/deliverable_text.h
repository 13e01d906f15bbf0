#pragma once
// What of a dictation's output can be pasted as text.
#include <string>
#include <string_view>

namespace brindlex {

// NUL and the other C0 control characters, DEL and the C1 controls (U+0080 to U+009F) are dropped,
// except tab and line feed; a carriage return (alone or before a line feed) and NEL (U+0085) become
// one line feed, the line break X11 applications expect. A NUL would end the pasted text there in
// the target, and the other controls are keys to some applications rather than text.
std::string deliverable_text(std::string_view text);

}  // namespace brindlex
