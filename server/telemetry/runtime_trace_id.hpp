#pragma once
// The ids under which the Server files the traces of gateway runtimes. One runtime trace id T from
// gateway G gives the request id runtime_trace_id("request", G, T) and the endpoint trace id
// runtime_trace_id("trace", G, T), whichever road (live telemetry, trace uploads) brings it.

#include <cstdint>
#include <string_view>

#include "common/uuid.hpp"

namespace wexo::server::telemetry {

// The last millisecond since the Unix epoch that a Timestamp holds (in April 2262): runtime traces
// said to start later are refused.
inline constexpr std::uint64_t kLastRuntimeTraceMs = static_cast<std::uint64_t>(INT64_MAX / 1'000'000);

// The first 16 bytes of SHA-256(tag, 0x00, kind, 0x00, scope, 0x00, key) with the version set to 5
// and the RFC 4122 variant. Never change: stored traces are found by these ids.
Uuid runtime_trace_id(std::string_view kind, std::string_view scope, std::string_view key);

}  // namespace wexo::server::telemetry
