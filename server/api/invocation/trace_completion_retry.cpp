#include "server/api/invocation/trace_completion_retry.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/async/clock.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kMaxWaitingCompletions = 1024;
constexpr std::size_t kMaxWaitingCompletionBytes = std::size_t{64} << 20;
constexpr std::chrono::seconds kFirstCompletionRetryWait{1};
constexpr std::chrono::seconds kLongestCompletionRetryWait{30};

std::atomic<std::size_t> completions_waiting{0};
std::atomic<std::size_t> completion_bytes_waiting{0};

spdlog::logger& retry_log() {
  static spdlog::logger& logger = log::get("wexo_server::api");
  return logger;
}

// Every write the completion makes succeeded (or was not needed).
bool completion_written(const db::EndpointTraceWrites& writes) {
  return writes.span_completion && writes.span && (!writes.trace || *writes.trace);
}

// The first failure of `writes`.
const ApiError& completion_failure(const db::EndpointTraceWrites& writes) {
  if (!writes.span_completion) return writes.span_completion.error();
  if (!writes.span) return writes.span.error();
  return writes.trace->error();
}

bool store_closed(const ApiError& error) {
  const auto& cause = error.database_error();
  return cause && cause->kind == sql::ErrorKind::pool_closed;
}

// Holds its place under the bounds while it lives.
class CompletionSlot {
 public:
  explicit CompletionSlot(std::size_t bytes) : bytes_(bytes) {}
  CompletionSlot(CompletionSlot&& other) noexcept : bytes_(std::exchange(other.bytes_, std::nullopt)) {}
  CompletionSlot(const CompletionSlot&) = delete;
  CompletionSlot& operator=(const CompletionSlot&) = delete;
  CompletionSlot& operator=(CompletionSlot&&) = delete;
  ~CompletionSlot() {
    if (!bytes_) return;
    completions_waiting.fetch_sub(1);
    completion_bytes_waiting.fetch_sub(*bytes_);
  }

  // A slot when both bounds leave room for `bytes` more.
  static std::optional<CompletionSlot> take(std::size_t bytes) {
    if (completions_waiting.fetch_add(1) >= kMaxWaitingCompletions) {
      completions_waiting.fetch_sub(1);
      return std::nullopt;
    }
    if (completion_bytes_waiting.fetch_add(bytes) + bytes > kMaxWaitingCompletionBytes) {
      completion_bytes_waiting.fetch_sub(bytes);
      completions_waiting.fetch_sub(1);
      return std::nullopt;
    }
    return CompletionSlot(bytes);
  }

 private:
  std::optional<std::size_t> bytes_;
};

asio::awaitable<void> retry_until_written(db::Database database, db::EndpointTraceOutcome outcome, Json response,
                                          CompletionSlot slot) {
  (void)slot;
  outcome.response = response.is_null() ? nullptr : &response;
  outcome.response_text = nullptr;  // the caller's text is gone by now
  std::chrono::seconds wait = kFirstCompletionRetryWait;
  for (;;) {
    auto sleeping = async::SystemClock::instance().sleep_for(wait);
    co_await std::move(sleeping);
    auto finishing = database.finish_endpoint_trace(outcome);
    const db::EndpointTraceWrites writes = co_await std::move(finishing);
    if (completion_written(writes)) {
      retry_log().info("endpoint trace completed after an earlier failure request_id={}", outcome.request_id);
      co_return;
    }
    if (store_closed(completion_failure(writes))) co_return;
    wait = std::min(wait * 2, kLongestCompletionRetryWait);
  }
}

}  // namespace

void retry_trace_completion(const asio::any_io_executor& executor, const db::Database& database,
                            const db::EndpointTraceOutcome& outcome, const Json& response) {
  const std::size_t bytes = response.is_null() ? 0 : json::write_json(response).size();
  std::optional<CompletionSlot> slot = CompletionSlot::take(bytes);
  if (!slot) {
    retry_log().error("endpoint trace completion dropped: too many completions wait for the store request_id={}",
                      outcome.request_id);
    return;
  }
  retry_log().warn("endpoint trace completion will be written again once the store takes it request_id={}",
                   outcome.request_id);
  asio::co_spawn(executor, retry_until_written(database, outcome, response, std::move(*slot)), asio::detached);
}

std::size_t trace_completions_waiting() { return completions_waiting.load(); }

}  // namespace wexo::server::api
