#pragma once
// The JSON forms of an invocation's input, payload, stages and output.
//
// InvocationData, an adjacently tagged enum: {"format":"json","value":<any JSON>} or
// {"format":"binary","value":[0,255,...]} (one integer 0-255 per byte, never a string). The two
// members may come in either order; other members are skipped; the array form ["json", value] is
// read too. A wrong whole type is "invalid type: ..., expected adjacently tagged enum InvocationData",
// a format other than "json" or "binary" (letter case counts) "unknown variant `x`, expected `json`
// or `binary`".
//
// InvocationInput (read): endpoint (required), sessionId ("default"), data (JSON null), metadata
// (null); other members are skipped; also the array form ["e", "s", data, metadata] with any of
// the defaulted members left off the end.
//
// InvocationTraceSpan and InvocationOutput (written): members in ascending byte order of their
// names, so the text equals that of the JSON tree built from them.
//   span:   attributes, durationMs, name, status
//   output: agent, capability, data, endpoint, invocationId, metadata, projectId, provider,
//           sessionId, snapshot {revision, state}, trace [spans]

#include "common/json/codec.hpp"
#include "runtime/invocation.hpp"
#include "runtime/invocation_data.hpp"
#include "runtime/trace_events.hpp"

namespace wexo::json {

template <>
struct JsonCodec<runtime::InvocationData> {
  static bool decode(Decoder& d, runtime::InvocationData& out);
  static void encode(Encoder& e, const runtime::InvocationData& value);
};

template <>
struct RecordTraits<runtime::InvocationInput> {
  using T = runtime::InvocationInput;
  static constexpr std::string_view name = "InvocationInput";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("endpoint", &T::endpoint), with_default("sessionId", &T::session_id, "default"),
                 with_default("data", &T::data), with_default("metadata", &T::metadata)};
};

template <>
struct RecordTraits<runtime::InvocationTraceSpan> {
  using T = runtime::InvocationTraceSpan;
  static constexpr std::string_view name = "InvocationTraceSpan";
  static constexpr auto fields = std::tuple{field("attributes", &T::metadata), field("durationMs", &T::elapsed_ms),
                                            field("name", &T::stage), field("status", &T::status)};
};

template <>
struct RecordTraits<runtime::InvocationOutput> {
  using T = runtime::InvocationOutput;
  static constexpr std::string_view name = "InvocationOutput";
  static constexpr auto fields = std::tuple{field("agent", &T::agent_id),
                                            field("capability", &T::capability),
                                            field("data", &T::data),
                                            field("endpoint", &T::endpoint),
                                            field("invocationId", &T::invocation_id),
                                            field("metadata", &T::metadata),
                                            field("projectId", &T::project_id),
                                            field("provider", &T::provider_id),
                                            field("sessionId", &T::session_id),
                                            field("snapshot", &T::snapshot),
                                            field("trace", &T::trace)};
};

}  // namespace wexo::json
