/*
 * Writes error lines about a failing store to the logger that storage_log looks up once and keeps.
 * Three of the four log functions first pass their own static timestamp to `due` and return
 * silently when it refuses, so one kind of fault never uses up another's turn; log_database_moved
 * writes on every call.
 */
#include "common/sql/storage_fault_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/log/log.hpp"

namespace wexo::sql {

namespace {

constexpr std::chrono::seconds kLogInterval{10};

spdlog::logger& storage_log() {
  static spdlog::logger& logger = log::get("wexo::sql");
  return logger;
}

// Whether a fault last logged at `last_ms` is due to be logged again; if so, now is its last time.
bool due(std::atomic<std::int64_t>& last_ms) {
  // The steady clock keeps the interval unaffected by changes to the system time.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::int64_t last = last_ms.load(std::memory_order_relaxed);
  const std::int64_t interval = std::chrono::milliseconds(kLogInterval).count();
  // When several threads find the interval over, only the one whose exchange succeeds logs; the
  // others find `last_ms` already changed and get false.
  return now - last >= interval && last_ms.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

// Halved so that `now - last` cannot overflow for a first fault, yet still far exceeds the
// interval.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min() / 2;

}  // namespace

void log_storage_full(std::string_view driver_message) {
  static std::atomic<std::int64_t> last_ms{kNever};
  if (!due(last_ms)) return;
  storage_log().error("the Server's storage is full: writes are refused until there is room: {}", driver_message);
}

void log_database_replaced(std::string_view message) {
  static std::atomic<std::int64_t> last_ms{kNever};
  if (!due(last_ms)) return;
  storage_log().error(
      "{}: requests that use the database are refused; restart the Server on the database it "
      "should use",
      message);
}

void log_database_unreachable(std::string_view driver_message) {
  static std::atomic<std::int64_t> last_ms{kNever};
  if (!due(last_ms)) return;
  storage_log().error("cannot connect to the Server's database: {}", driver_message);
}

void log_database_moved(std::string_view message) {
  storage_log().error("{}: writes are refused; restart the Server on the database it should use", message);
}

}  // namespace wexo::sql
