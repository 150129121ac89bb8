#pragma once
// The ids under which the Server files the traces of gateway runtimes. One runtime trace id T from
// gateway G gives the request id runtime_trace_id("request", G, T) and the endpoint trace id
// runtime_trace_id("trace", G, T), whichever road (live telemetry, trace uploads) brings it.

#include <cstdint>
#include <string_view>

#include "common/time/civil_date.hpp"
#include "common/uuid.hpp"

namespace wexo::server::telemetry {

// The last millisecond of the year 262142, counted from the Unix epoch: runtime traces said to start
// later are refused (both dialects store times well past it).
inline constexpr std::uint64_t kLastRuntimeTraceMs =
    static_cast<std::uint64_t>(days_from_civil({.year = 262'143, .month = 1, .day = 1}) * 86'400'000 - 1);

// The first 16 bytes of SHA-256(tag, 0x00, kind, 0x00, scope, 0x00, key) with the version set to 5
// and the RFC 4122 variant. Never change: stored traces are found by these ids.
Uuid runtime_trace_id(std::string_view kind, std::string_view scope, std::string_view key);

}  // namespace wexo::server::telemetry
