/*
 * Reduces a payload to a trace summary of bounded size, measuring JSON by serializing it in full,
 * so the cost grows with the payload even when only a marker results.
 */
#include "runtime/invocation_data.hpp"

#include "common/json/writer.hpp"

#include <string_view>

namespace wexo::runtime {
namespace {

std::string_view json_kind(const Json& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

}  // namespace

InvocationDataSummary summarize_invocation_data(const InvocationData& data) {
  if (const auto* binary = data.get_if<InvocationData::Binary>()) {
    return {Json::object({{"_wexoBinary", true}, {"bytes", json::json_unsigned(binary->bytes.size())}}), true};
  }
  const Json& value = data.get_if<InvocationData::Json>()->value;
  // Compact text of exactly 131072 bytes is still copied whole; at 131073 only the kind remains.
  if (json::write_json(value).size() <= MAX_TRACE_SUMMARY_BYTES) return {value, false};
  return {Json::object({{"summary", json_kind(value)}, {"truncated", true}}), true};
}

}  // namespace wexo::runtime
