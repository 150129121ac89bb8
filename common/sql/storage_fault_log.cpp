#include "common/sql/storage_fault_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/log/log.hpp"

namespace wexo::sql {

namespace {

constexpr std::chrono::seconds kFullLogInterval{10};

spdlog::logger& storage_log() {
  static spdlog::logger& logger = log::get("wexo::sql");
  return logger;
}

}  // namespace

void log_storage_full(std::string_view driver_message) {
  static std::atomic<std::int64_t> last_ms{std::numeric_limits<std::int64_t>::min() / 2};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = last_ms.load(std::memory_order_relaxed);
  const std::int64_t interval = std::chrono::milliseconds(kFullLogInterval).count();
  if (now - last < interval || !last_ms.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  storage_log().error("the Server's storage is full: writes are refused until there is room: {}", driver_message);
}

void log_database_moved(std::string_view message) {
  storage_log().error("{}: writes are refused; restart the Server on the database it should use", message);
}

}  // namespace wexo::sql
