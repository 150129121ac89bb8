/*
 * Works out how many vectors an embedding request should yield and in what encoding, then measures
 * the vectors of an output. A caller derives the row count first and passes it to
 * parse_embedding_rows, which hands each row to row_dimension in order and stops at the first
 * fault. Dimensions are compared only within one output; setting one output against another is
 * left to the caller. No state is kept between calls.
 */
#include "cli/benchmark/embedding_rows.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "cli/benchmark/json_lookup.hpp"
#include "runtime/providers/response_checks.hpp"

namespace wexo::benchmark {
namespace {

using Failure = Unexpected<std::string>;

// The number test runs first because get<double>() throws on a string, array or object.
bool is_finite_number(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

Result<std::size_t, std::string> row_dimension(const Json& row, std::size_t index,
                                               const std::optional<std::string>& encoding) {
  const Json* vector = json_member(row, "embedding");
  if (!vector) return Failure(fmt::format("embedding row {} has no vector", index));
  if (vector->is_string()) {
    // An empty optional equals neither "float" nor "base64", so without a requested encoding a row
    // may be a string or an array.
    if (encoding == "float") return Failure(fmt::format("embedding row {} is not a float array", index));
    auto floats =
        runtime::decode_base64_float32(vector->get_ref<const std::string&>(), runtime::Float32Base64::padded_standard);
    if (!floats) return Failure(fmt::format("embedding row {} {}", index, floats.error()));
    return *floats;
  }
  if (vector->is_array()) {
    if (encoding == "base64") return Failure(fmt::format("embedding row {} is not base64 encoded", index));
    // An empty array is refused, so a dimension taken from an array is at least 1.
    bool valid = !vector->empty();
    for (const Json& value : *vector) valid = valid && is_finite_number(value);
    if (!valid) return Failure(fmt::format("embedding row {} has an invalid float vector", index));
    return vector->size();
  }
  return Failure(fmt::format("embedding row {} has an invalid vector type", index));
}

}  // namespace

std::size_t expected_embedding_rows(const Json& request, const Json& baseline) {
  if (const Json* input = json_member(request, "input")) {
    if (input->is_string()) return 1;
    // [5, 6, 7] is one input, ["a", "b"] is two, and [[1, 2], [3]] is two because its first
    // element is an array. An empty array gives 0.
    if (input->is_array()) return !input->empty() && input->front().is_number() ? 1 : input->size();
  }
  const Json* data = json_member(baseline, "data");
  return data && data->is_array() ? data->size() : 1;
}

std::optional<std::string> requested_embedding_encoding(const Json& request) {
  const Json* format = json_member(request, "encoding_format");
  if (!format) format = json_member(request, "encodingFormat");
  if (!format || !format->is_string()) return std::nullopt;
  return format->get<std::string>();
}

Result<std::size_t, std::string> parse_embedding_rows(const Json& output, std::size_t expected_rows,
                                                      const std::optional<std::string>& encoding) {
  const Json* data = json_member(output, "data");
  if (!data || !data->is_array()) return Failure("embedding output has no data rows");
  if (data->size() != expected_rows) {
    return Failure(fmt::format("embedding output returned {} rows for {} inputs", data->size(), expected_rows));
  }
  std::optional<std::size_t> reference;
  // The first row sets the reference: lengths 3, 3, 4 fail at row 2 with "from 3 to 4".
  for (std::size_t i = 0; i < data->size(); ++i) {
    auto dimension = row_dimension((*data)[i], i, encoding);
    if (!dimension) return dimension;
    if (!reference) {
      reference = *dimension;
    } else if (*dimension != *reference) {
      return Failure(fmt::format("embedding row {} changed dimension from {} to {}", i, *reference, *dimension));
    }
  }
  // Reached only when no rows were expected and none were returned.
  if (!reference) return Failure("embedding output has no usable vector");
  return *reference;
}

}  // namespace wexo::benchmark
