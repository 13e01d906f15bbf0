#pragma once
// Spoken line breaks ("new line", "new paragraph", ...). Active in the "professional" cleanup mode
// only: the mode gates take the mode as an argument; the core passes below them always run.
#include <string>
#include <string_view>

namespace brindlex::transcript_text {

struct LineBreakSplit {
  std::string body;
  std::string suffix;  // empty or a run of line feeds
  bool operator==(const LineBreakSplit&) const = default;
};

// Mode gates: outside "professional" (exact comparison) the text comes back unchanged with an
// empty suffix.
LineBreakSplit split_trailing_line_breaks(std::string_view text, std::string_view cleanup_mode);
std::string apply_spoken_line_breaks(std::string_view text, std::string_view cleanup_mode);

// Core passes. Takes the line-break commands at the very end of the text off it; their line breaks
// come back as the suffix, in the order they were spoken.
LineBreakSplit split_line_break_commands(std::string_view text);
// Replaces the line-break commands inside the text by their line breaks.
std::string replace_line_break_commands(std::string_view text);

}  // namespace brindlex::transcript_text
