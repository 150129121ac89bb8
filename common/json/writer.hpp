#pragma once
// The JSON writer: compact text, byte-stable, the one every content hash and wire body goes through.
//
// - No whitespace anywhere.
// - Objects of a `Json` come out in ascending byte order of their keys (that is how `Json` stores
//   them); an `OrderedJson` keeps its insertion order (records written in declared order).
// - Strings: `"` and `\` escaped with a backslash; \b \f \n \r \t; every other byte below 0x20 as
//   \u00xx (lowercase hex); everything else, `/`, DEL and non-ASCII UTF-8 included, raw.
// - Integers in decimal. Doubles as the shortest digits that read back to the same value, always
//   with a fraction or an exponent: 1.0, 0.25, 12.34, 0.00001, 1000000000000000.0, 1e16, 1e-6,
//   1.5e-7, -0.0 (see append_json_float). A double that is not finite is written as null.
//
//   write_json(read_json(R"({"b":1,"a":[1.0,-0]})").value()) == R"({"a":[1.0,-0.0],"b":1})"

#include "common/json/value.hpp"

#include <string>
#include <string_view>

namespace wexo::json {

std::string write_json(const Json& value);
std::string write_json(const OrderedJson& value);
void append_json(std::string& out, const Json& value);
void append_json(std::string& out, const OrderedJson& value);

// The append-into-buffer form for large documents: first makes room in `out` for `size_hint` more
// bytes (the text's expected length: the size it had when it was read, the size of the last
// encoding, or compact_json_size), so the text is written into one buffer instead of one regrown
// from empty. A short hint only costs the regrowth it did not spare.
void append_json(std::string& out, const Json& value, std::size_t size_hint);
std::string write_json(const Json& value, std::size_t size_hint);

// Appends `text` as a quoted JSON string with the escapes above. The bytes are copied as they are.
void append_json_string(std::string& out, std::string_view text);

// Appends a double in the layout above. With digits d1..dn and value d1..dn x 10^k, kk = n + k:
//   k >= 0 and kk <= 16   -> digits, k zeros, ".0"          (1.0, 1000000000000000.0)
//   0 < kk <= 16          -> point inside the digits        (12.34)
//   -5 < kk <= 0          -> "0.", -kk zeros, digits        (0.25, 0.00001)
//   otherwise             -> d1[.d2..dn]e<kk-1>, no "+"     (1e16, 1e-6, 1.5e-7, 1.2345e20)
// Non-finite values are written as null.
void append_json_float(std::string& out, double value);
std::string format_json_float(double value);

}  // namespace wexo::json
