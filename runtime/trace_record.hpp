#pragma once
// RuntimeTraceRecord: the summary of one finished invocation. Records wait in the runtime's trace
// outbox until delivered; the Agent Gateway checks each with validate() before uploading and the
// Server checks each again before storing it.
//
// JSON keys, in written order: id, projectId, invocationId, endpoint, agent, provider, capability,
// status, durationMs, createdAtMs. agent, provider and capability may be absent or null when read
// and are left out when none; every other key is required; unknown keys are refused.

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

inline constexpr std::size_t MAX_TRACE_IDENTIFIER_BYTES = 256;
inline constexpr std::uint64_t MAX_TRACE_DURATION_MS = 86400000;  // 24 hours

struct RuntimeTraceRecord {
  std::string id;  // unique per record; the outbox key
  std::string project_id;
  std::string invocation_id;
  std::string endpoint;
  std::optional<std::string> agent;  // filled for a completed invocation
  std::optional<std::string> provider;
  std::optional<std::string> capability;
  std::string status;  // "completed", "error" or "cancelled"
  std::uint64_t duration_ms = 0;
  std::uint64_t created_at_ms = 0;  // wall-clock start, ms since the Unix epoch

  // One record from JSON text (object or array form); only whitespace may follow.
  static Result<RuntimeTraceRecord, json::JsonError> from_json(std::string_view text);
  // Compact JSON in field order; absent optional fields are left out.
  std::string to_json() const;

  // Pure; the first failing rule decides (RuntimeError::InvalidDefinition): ids of 1 to 256 bytes
  // without control characters ("trace"/"invocation must be a valid trace identifier"), portable
  // project, endpoint, agent, provider and capability, a known status, a duration of at most 24 h,
  // a non-zero creation time.
  Result<void, RuntimeError> validate() const;

  bool operator==(const RuntimeTraceRecord&) const = default;
};

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::RuntimeTraceRecord> {
  using T = runtime::RuntimeTraceRecord;
  static constexpr std::string_view name = "RuntimeTraceRecord";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("projectId", &T::project_id),
                                            field("invocationId", &T::invocation_id),
                                            field("endpoint", &T::endpoint),
                                            optional("agent", &T::agent),
                                            optional("provider", &T::provider),
                                            optional("capability", &T::capability),
                                            field("status", &T::status),
                                            field("durationMs", &T::duration_ms),
                                            field("createdAtMs", &T::created_at_ms)};
};

}  // namespace wexo::json
