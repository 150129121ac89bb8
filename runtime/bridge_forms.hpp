#pragma once
// The params and payloads of the runtime bridge protocol ("wexo.runtime-bridge/1").
//
// Params arrive inside a frame already read into a JSON tree; read them with
// json::decode_record_from_value. Hello and cancel params refuse other members; invoke params are
// an InvocationInput (invocation_json.hpp). Payloads are built as JSON trees (json::to_value), so
// their members come out in ascending byte order of their names:
//   hello result  {"projectId":"p","protocol":"wexo.runtime-bridge/1"}
//   handle result {"handle":"invocation-1"}
//   event payload {"event":{...InvocationEvent},"handle":"invocation-1","output":{...}}; `output`
//                 only on a completed event whose output is known.

#include "common/json/codec.hpp"
#include "runtime/invocation.hpp"
#include "runtime/invocation_event_log.hpp"
#include "runtime/invocation_json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

inline constexpr std::string_view RUNTIME_BRIDGE_PROTOCOL = "wexo.runtime-bridge/1";

struct RuntimeBridgeHelloParams {
  std::string protocol;
};

struct RuntimeBridgeCancelParams {
  std::string handle;
};

struct RuntimeBridgeHelloResult {
  std::string project_id;
  std::string protocol;
};

struct RuntimeBridgeHandleResult {
  std::string handle;
};

struct RuntimeBridgeEventPayload {
  InvocationEvent event;
  std::string handle;
  std::optional<InvocationOutput> output;
};

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::RuntimeBridgeHelloParams> {
  using T = runtime::RuntimeBridgeHelloParams;
  static constexpr std::string_view name = "RuntimeBridgeHelloParams";
  static constexpr auto fields = std::tuple{field("protocol", &T::protocol)};
};

template <>
struct RecordTraits<runtime::RuntimeBridgeCancelParams> {
  using T = runtime::RuntimeBridgeCancelParams;
  static constexpr std::string_view name = "RuntimeBridgeCancelParams";
  static constexpr auto fields = std::tuple{field("handle", &T::handle)};
};

template <>
struct RecordTraits<runtime::RuntimeBridgeHelloResult> {
  using T = runtime::RuntimeBridgeHelloResult;
  static constexpr std::string_view name = "RuntimeBridgeHelloResult";
  static constexpr auto fields = std::tuple{field("projectId", &T::project_id), field("protocol", &T::protocol)};
};

template <>
struct RecordTraits<runtime::RuntimeBridgeHandleResult> {
  using T = runtime::RuntimeBridgeHandleResult;
  static constexpr std::string_view name = "RuntimeBridgeHandleResult";
  static constexpr auto fields = std::tuple{field("handle", &T::handle)};
};

template <>
struct RecordTraits<runtime::RuntimeBridgeEventPayload> {
  using T = runtime::RuntimeBridgeEventPayload;
  static constexpr std::string_view name = "RuntimeBridgeEventPayload";
  static constexpr auto fields =
      std::tuple{field("event", &T::event), field("handle", &T::handle), optional("output", &T::output)};
};

}  // namespace wexo::json
