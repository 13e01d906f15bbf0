#pragma once
// Spoken quantities ('five hundred milligrams' -> '500 mg') and the spoken full stop. Pure; the
// pipeline runs them in the "professional" cleanup mode only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::transcript_text {

// Amount followed by a unit of mass or volume -> digits and the unit's abbreviation.
std::string convert_spoken_quantities(std::string_view text);

// "zero" .. "ninety" (exact spelling, ASCII case ignored) -> its value.
std::optional<std::uint64_t> number_word_value(std::string_view word);

// The run of "," and "." at the end of the piece.
std::string trailing_stops(std::string_view piece);

// "full stop" -> ".", with the spacing around it repaired.
std::string apply_spoken_full_stop(std::string_view text);

}  // namespace brindlex::transcript_text
