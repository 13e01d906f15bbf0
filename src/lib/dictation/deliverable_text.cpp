#include "dictation/deliverable_text.h"

namespace brindlex {

std::string deliverable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Byte by byte: UTF-8 never uses bytes below 0x80 inside a longer sequence, and C1 controls are
  // the only characters it writes as 0xC2 followed by 0x80 to 0x9F.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (c == '\r') {
      out += '\n';
      if (next == '\n') ++i;
    } else if (static_cast<unsigned char>(c) == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // A C1 control (U+0080 to U+009F, two bytes in UTF-8); NEL is a line break.
      if (next == 0x85) out += '\n';
      ++i;
    } else if (c == '\t' || c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) {
      out += c;
    }
  }
  return out;
}

}  // namespace brindlex
