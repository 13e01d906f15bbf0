#pragma once
// Restores the blank lines around heading lines after cleanup, taking the dictated text (what was
// sent for cleanup) as the reference. Pure.
#include <string>
#include <string_view>

namespace brindlex::transcript_text {

// A line ending in "::" (not ":::") ends in ":" instead; trailing whitespace is kept.
std::string collapse_line_end_colons(std::string_view cleaned);

// Re-spaces the cleaned text's heading lines to the blank lines the dictated text had around them.
std::string restore_heading_spacing(std::string_view dictated, std::string_view cleaned);

}  // namespace brindlex::transcript_text
