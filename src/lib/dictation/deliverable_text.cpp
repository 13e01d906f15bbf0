#include "dictation/deliverable_text.h"

namespace brindlex {

std::string deliverable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Byte by byte: UTF-8 never uses bytes below 0x80 inside a longer sequence.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  return out;
}

}  // namespace brindlex
