/*
 * Logs the driver error behind a database failure, limited across all threads by two shared
 * atomics: the time of the last line and the count left out since.
 */
#include "server/error/database_failure_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/log/log.hpp"

namespace wexo::server {

namespace {

constexpr std::int64_t kLogIntervalMs = 1000;

// Halving the minimum keeps now - last from overflowing, yet lies far enough back for the first
// failure to be logged.
std::atomic<std::int64_t> last_logged_ms{std::numeric_limits<std::int64_t>::min() / 2};
std::atomic<std::uint64_t> left_out{0};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void log_database_failure(const ApiError& error) {
  if (error.kind() != ApiError::Kind::Database || !error.database_error()) return;
  const std::int64_t now = now_ms();
  std::int64_t last = last_logged_ms.load(std::memory_order_relaxed);
  // When threads race, one exchange succeeds and the losers are counted. After a line at 5000 ms,
  // failures at 5400 and 5900 are counted, and one at 6000 logs "2 more".
  if (now - last < kLogIntervalMs || !last_logged_ms.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    left_out.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t skipped = left_out.exchange(0, std::memory_order_relaxed);
  log::server().error("database request failed, answered {} {}: {}{}", error.status(), error.code(),
                      error.database_error()->debug(),
                      skipped == 0 ? std::string() : fmt::format(" ({} more since the last line)", skipped));
}

}  // namespace wexo::server
