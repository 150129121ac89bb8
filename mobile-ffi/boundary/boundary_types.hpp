#pragma once
// The two boundary types every item shares: WexoRuntimeError (the error of every fallible item) and
// WexoInvocationData (the payload of invocations), their nested encodings, and the conversions
// between WexoInvocationData and the runtime's InvocationData.
//
//   write_runtime_error(out, WexoRuntimeError::runtime("x"));   // 00 00 00 02 00 00 00 01 78
//   WEXO_TRY(runtime::InvocationData data, invocation_data_from_wexo(wexo));

#include <string>
#include <string_view>
#include <variant>

#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "mobile-ffi/boundary/nested_reader.hpp"
#include "mobile-ffi/boundary/nested_writer.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_data.hpp"

namespace wexo::mobile_ffi {

struct WexoRuntimeError {
  // The variant indexes on the boundary.
  enum class Kind : std::int32_t { InvalidConfig = 1, Runtime = 2 };
  Kind kind = Kind::Runtime;
  std::string message;

  static WexoRuntimeError invalid_config(std::string message) { return {Kind::InvalidConfig, std::move(message)}; }
  static WexoRuntimeError runtime(std::string message) { return {Kind::Runtime, std::move(message)}; }
  // A runtime error reaches the app as Runtime with its public message.
  static WexoRuntimeError from(const runtime::RuntimeError& error) { return runtime(error.public_message()); }

  bool operator==(const WexoRuntimeError&) const = default;
};

void write_runtime_error(NestedWriter& out, const WexoRuntimeError& error);
Read<WexoRuntimeError> read_runtime_error(NestedReader& in);

struct WexoInvocationJson {
  std::string json;
  bool operator==(const WexoInvocationJson&) const = default;
};
struct WexoInvocationBinary {
  Bytes bytes;
  bool operator==(const WexoInvocationBinary&) const = default;
};
// Variant index 1 Json, 2 Binary.
using WexoInvocationData = std::variant<WexoInvocationJson, WexoInvocationBinary>;

void write_invocation_data(NestedWriter& out, const WexoInvocationData& data);
Read<WexoInvocationData> read_invocation_data(NestedReader& in);

// One JSON value of any kind, white space around it allowed; otherwise InvalidDefinition
// "<label> is invalid: <the reader's message>".
Result<Json, runtime::RuntimeError> parse_json_field(std::string_view text, std::string_view label);
// The compact text of a value (object members in ascending byte order of their names).
std::string json_to_text(const Json& value);

// Runtime to host: JSON becomes its compact text, binary data the same bytes.
WexoInvocationData invocation_data_to_wexo(const runtime::InvocationData& data);
// Host to runtime: Binary keeps its bytes; a Json text is read under the label "invocation JSON".
Result<runtime::InvocationData, runtime::RuntimeError> invocation_data_from_wexo(WexoInvocationData data);

}  // namespace wexo::mobile_ffi
