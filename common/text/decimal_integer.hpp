#pragma once
// The decimal integer reader of texts that hold one number (query values, port numbers): an
// optional leading "+" (and "-" where the target is signed), then digits only, within the target's
// range. Its messages are the ones users see.

#include <cstdint>
#include <string_view>

namespace wexo {

enum class IntParse { ok, empty, invalid_digit, too_large, too_small };

// The magnitude and sign of `text` for a target of [min, max] (`min` only matters when signed).
IntParse parse_decimal_integer(std::string_view text, bool is_signed, std::int64_t min, std::uint64_t max,
                               std::uint64_t& magnitude, bool& negative);

// "cannot parse integer from empty string", "invalid digit found in string", "number too large to
// fit in target type", "number too small to fit in target type"; empty for ok.
const char* int_parse_message(IntParse result);

}  // namespace wexo
