#pragma once
// InvocationData: the payload of an invocation (the input and output of every provider call and the
// payload of output deltas), either a JSON value or a byte string; and its bounded trace summary.

#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "runtime/detail/tagged_union.hpp"

#include <cstddef>

namespace wexo::runtime {

struct InvocationJson {
  wexo::Json value;
  bool operator==(const InvocationJson& other) const { return json::json_equal(value, other.value); }
};

struct InvocationBinary {
  Bytes bytes;
  bool operator==(const InvocationBinary&) const = default;
};

class InvocationData : public detail::TaggedUnion<InvocationJson, InvocationBinary> {
 public:
  using TaggedUnion::TaggedUnion;
  using Json = InvocationJson;
  using Binary = InvocationBinary;
};  // default: JSON null

// The most bytes of compact JSON a trace summary keeps of one payload.
inline constexpr std::size_t MAX_TRACE_SUMMARY_BYTES = 131072;

// A bounded stand-in for invocation data in traces and activity events.
struct InvocationDataSummary {
  wexo::Json value;
  bool truncated = false;

  bool operator==(const InvocationDataSummary& other) const {
    return truncated == other.truncated && json::json_equal(value, other.value);
  }
};

// Binary data of n bytes: {"_wexoBinary":true,"bytes":n}, truncated. JSON whose compact encoding is
// at most MAX_TRACE_SUMMARY_BYTES: a copy, not truncated. Larger JSON: {"summary":kind,"truncated":true}
// with kind null, boolean, number, string, array or object; truncated.
InvocationDataSummary summarize_invocation_data(const InvocationData& data);

}  // namespace wexo::runtime
