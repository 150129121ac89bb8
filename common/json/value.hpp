#pragma once
// The generic JSON value of the project and the rules that make it hash-stable.
//
// `Json` is nlohmann::json used as a container only: objects keep one value per key in ascending
// byte order of the keys. Never use nlohmann's own parse, dump or operator== on data that leaves the
// process or is hashed: read with read_json (reader.hpp), write with write_json (writer.hpp), compare
// with json_equal (below).
//
// Numbers come in three kinds, exactly as the reader produces them: an unsigned 64-bit integer (any
// integer >= 0), a signed 64-bit integer (only negative values), or a double (anything written with a
// fraction or exponent, `-0`, and integers beyond 64 bits). nlohmann stores `Json(5)` as a signed
// integer; build integers with json_integer / json_unsigned, or call normalize_numbers on a tree built
// by hand, so that values built in code have the same kinds as values read from text.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace wexo {

using Json = nlohmann::json;
// Keeps members in insertion order; used to write records in their declared order.
using OrderedJson = nlohmann::ordered_json;

namespace json {

using wexo::Json;
using wexo::OrderedJson;

// An integer value of the kind the reader gives it: non-negative values are stored unsigned.
Json json_integer(std::int64_t value);
Json json_unsigned(std::uint64_t value);
// A double; a value that is not finite becomes null, as the writer would write it.
Json json_float(double value);

// Rewrites every non-negative signed integer in the tree as unsigned (in place).
void normalize_numbers(Json& value);

// Value equality: same kind and same content. Integers compare by value whatever their stored sign
// kind, an integer never equals a double (1 != 1.0, 0 != -0.0), doubles compare by value, arrays
// element by element, objects by key set and values.
bool json_equal(const Json& a, const Json& b);
bool json_equal(const OrderedJson& a, const OrderedJson& b);

}  // namespace json
}  // namespace wexo
