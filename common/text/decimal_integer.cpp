/*
 * Turns a sign and digits into a magnitude and a flag that the caller combines, so one routine
 * serves signed and unsigned targets. The outputs count only on ok: a failure can leave a partial
 * magnitude behind.
 */
#include "common/text/decimal_integer.hpp"

namespace wexo {

IntParse parse_decimal_integer(std::string_view text, bool is_signed, std::int64_t min, std::uint64_t max,
                               std::uint64_t& magnitude, bool& negative) {
  negative = false;
  magnitude = 0;
  if (text.empty()) return IntParse::empty;
  std::string_view digits = text;
  if ((text[0] == '+' || text[0] == '-') && text.size() == 1) return IntParse::invalid_digit;
  // Without is_signed a '-' stays among the digits, and the loop refuses it as invalid_digit.
  if (text[0] == '+') {
    digits.remove_prefix(1);
  } else if (text[0] == '-' && is_signed) {
    negative = true;
    digits.remove_prefix(1);
  }
  // Unsigned wrap-around gives the magnitude of min even for the lowest 64-bit value, where
  // negation would overflow: min -128 gives a limit of 128.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(min) : max;
  for (char c : digits) {
    if (c < '0' || c > '9') return IntParse::invalid_digit;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - d) / 10) return negative ? IntParse::too_small : IntParse::too_large;
    magnitude = magnitude * 10 + d;
  }
  return IntParse::ok;
}

const char* int_parse_message(IntParse result) {
  switch (result) {
    case IntParse::empty: return "cannot parse integer from empty string";
    case IntParse::invalid_digit: return "invalid digit found in string";
    case IntParse::too_large: return "number too large to fit in target type";
    case IntParse::too_small: return "number too small to fit in target type";
    case IntParse::ok: break;
  }
  return "";
}

}  // namespace wexo
