#pragma once
// The embedding half of output verification: how many rows a request asks for, which encoding it
// asks for, and the common dimension of an output's vectors.
//
//   auto dimension = parse_embedding_rows(output, expected_embedding_rows(request, baseline), "base64");

#include <cstddef>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::benchmark {

// A string "input" is one row; an array is one per element, except that an array of token numbers
// (its first element a number) is one input; without either, as many rows as the baseline's "data"
// array, or 1.
std::size_t expected_embedding_rows(const Json& request, const Json& baseline);

// The request's "encoding_format", else "encodingFormat" (the first present key); none when that
// value is not a string. Only "float" and "base64", exactly, constrain an output.
std::optional<std::string> requested_embedding_encoding(const Json& request);

// The dimension shared by every row of "data", or the first fault ("embedding row <i> ..." for a
// row). A base64 row holds little-endian float32 values in padded standard base64.
Result<std::size_t, std::string> parse_embedding_rows(const Json& output, std::size_t expected_rows,
                                                      const std::optional<std::string>& encoding);

}  // namespace wexo::benchmark
