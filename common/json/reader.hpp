#pragma once
// The JSON reader: one value from text, with line and column in its errors.
//
// - The text holds exactly one value; only space, tab, line feed and carriage return may surround it
//   ("trailing characters" otherwise; an empty text is "EOF while parsing a value").
// - Arrays and objects may nest 127 deep; opening the 128th level is "recursion limit exceeded".
// - Numbers without fraction or exponent: unsigned 64-bit when >= 0, signed 64-bit when negative;
//   anything else is a double: a fraction or exponent, `-0` (the double -0.0), an integer beyond
//   the 64-bit ranges. A double beyond the double range is "number out of range".
// - Strings must be valid UTF-8; escapes are resolved (surrogate pairs must pair up).
// - A key repeated in an object keeps its last value.
//
//   auto v = read_json(R"({"a":[1,-2,3.5]})");
//   if (!v) log(v.error().text());   // e.g. "expected value at line 1 column 7"

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"

#include <string_view>

namespace wexo::json {

Result<Json, JsonError> read_json(std::string_view text);

}  // namespace wexo::json
