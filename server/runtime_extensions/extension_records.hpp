#pragma once
// The last word on the trace and span of a runtime extension call (the span's id is the trace's
// request id). By then the call has happened, so neither write can change the answer.

#include <chrono>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "server/db/database.hpp"

namespace wexo::server::runtime_extensions {

// Completes the span, then the trace, in one write (Database::finish_endpoint_trace), each with
// `status`, `output` and `error` and the milliseconds since `started` (the trace's latency is the
// span's duration). A failed write is logged as a warning under wexo_server::runtime_extensions with
// the request id, and the other is still made.
asio::awaitable<void> complete_extension_records(const db::Database& database, const Uuid& request_id,
                                                 std::chrono::steady_clock::time_point started, std::string status,
                                                 std::optional<Json> output, std::optional<std::string> error);

}  // namespace wexo::server::runtime_extensions
