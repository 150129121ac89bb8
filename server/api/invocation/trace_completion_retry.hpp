#pragma once
// A successful invocation's trace completion that the store refused (a full disk, most often) is
// written again later, so the trace of a call that was answered ends "completed" once the store
// takes writes again, never "pending" and then "failed" by the next start.
//
//   if (!writes_succeeded) retry_trace_completion(executor, database, outcome, response);
//
// Waits grow from one second to thirty between tries; the retries end when the completion is
// written or the Database is closed. At most 1,024 completions holding at most 64 MiB of responses
// wait at once: one past either bound is logged and left pending (failed by the next start). The
// Server's stop settles those still waiting (settle_trace_completions_at_stop).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/json/value.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server {
class UnstoredCompletionsFile;  // server/state/unstored_completions_file.hpp
}  // namespace wexo::server

namespace wexo::server::api {

// `outcome.response` is ignored: `response` is copied (null when the trace has none).
void retry_trace_completion(const asio::any_io_executor& executor, const db::Database& database,
                            const db::EndpointTraceOutcome& outcome, const Json& response);

// The completions waiting for a retry now (for tests and the log).
std::size_t trace_completions_waiting();

// At the Server's stop, once no call is served any more: logs how many completions of `database`
// still wait and their trace ids, tries each once more, and marks the trace of each the store does
// not take as answered but not completed (Database::mark_answered_unstored_trace). The request ids
// of those it cannot mark either are written to `carrier` (when given) for the next start, and so
// are those left once the database is unavailable or ten seconds are spent.
asio::awaitable<void> settle_trace_completions_at_stop(const db::Database& database,
                                                       const UnstoredCompletionsFile* carrier);

}  // namespace wexo::server::api
