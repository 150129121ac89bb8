#include "mobile-ffi/boundary/boundary_types.hpp"

#include <fmt/format.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::mobile_ffi {

void write_runtime_error(NestedWriter& out, const WexoRuntimeError& error) {
  out.put_variant(static_cast<std::int32_t>(error.kind));
  out.put_string(error.message);
}

Read<WexoRuntimeError> read_runtime_error(NestedReader& in) {
  WEXO_TRY(const std::int32_t index, in.variant("WexoRuntimeError", 2));
  WEXO_TRY(std::string message, in.string());
  return WexoRuntimeError{static_cast<WexoRuntimeError::Kind>(index), std::move(message)};
}

void write_invocation_data(NestedWriter& out, const WexoInvocationData& data) {
  if (const auto* json = std::get_if<WexoInvocationJson>(&data)) {
    out.put_variant(1);
    out.put_string(json->json);
  } else {
    out.put_variant(2);
    out.put_bytes(std::get<WexoInvocationBinary>(data).bytes);
  }
}

Read<WexoInvocationData> read_invocation_data(NestedReader& in) {
  WEXO_TRY(const std::int32_t index, in.variant("WexoInvocationData", 2));
  if (index == 1) {
    WEXO_TRY(std::string json, in.string());
    return WexoInvocationData(WexoInvocationJson{std::move(json)});
  }
  WEXO_TRY(Bytes bytes, in.bytes());
  return WexoInvocationData(WexoInvocationBinary{std::move(bytes)});
}

Result<Json, runtime::RuntimeError> parse_json_field(std::string_view text, std::string_view label) {
  auto value = json::read_json(text);
  if (!value)
    return unexpected(runtime::invalid_definition(fmt::format("{} is invalid: {}", label, value.error().text())));
  return std::move(*value);
}

std::string json_to_text(const Json& value) { return json::write_json(value); }

WexoInvocationData invocation_data_to_wexo(const runtime::InvocationData& data) {
  if (const auto* binary = data.get_if<runtime::InvocationData::Binary>()) {
    return WexoInvocationBinary{binary->bytes};
  }
  return WexoInvocationJson{json_to_text(data.get_if<runtime::InvocationData::Json>()->value)};
}

Result<runtime::InvocationData, runtime::RuntimeError> invocation_data_from_wexo(WexoInvocationData data) {
  if (auto* binary = std::get_if<WexoInvocationBinary>(&data)) {
    return runtime::InvocationData(runtime::InvocationData::Binary{std::move(binary->bytes)});
  }
  WEXO_TRY(Json value, parse_json_field(std::get<WexoInvocationJson>(data).json, "invocation JSON"));
  return runtime::InvocationData(runtime::InvocationData::Json{std::move(value)});
}

}  // namespace wexo::mobile_ffi
