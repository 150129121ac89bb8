#pragma once
// The wording of decoding failures, one wording for the whole system. Custom codecs (JsonCodec<T>)
// use these when they report through Decoder::fail_data.
//
// Found values: "null", "boolean `true`", "integer `5`", "integer `-5`", "floating point `1.5`",
// "string \"x\"" (escaped like a debug string), "sequence", "map".
// Expected kinds: "a string", "a boolean", "u64", "u32", "i64", "f64", "a sequence", "a map",
// "struct X", "unit", "string or map", "a formatted UUID string", ...
// Texts taken from the input (found strings, unknown keys and variants) are cut to kMaxEchoedBytes
// with "..." (echoed_text), so no input makes a message long.

#include "common/json/value.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wexo::json {

std::string describe_found(const Json& value);
std::string describe_found_string(std::string_view text);  // string "..."
std::string describe_found_float(double value);            // floating point `...`

// "`a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string expected_names(std::span<const std::string_view> names);

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view name);
std::string duplicate_field_message(std::string_view name);
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> words);
// "struct X with N elements" ("element" for one).
std::string struct_length_expectation(std::string_view record, std::size_t fields);

}  // namespace wexo::json
