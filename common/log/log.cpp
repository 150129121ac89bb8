/*
 * Keeps one process-wide registry of named spdlog loggers, the filter that sets their levels and
 * the sink they share. A logger gets its level from the current filter when created, and a new
 * filter is pushed to the existing loggers under the same mutex, so neither path misses a change.
 */
#include "common/log/log.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace wexo::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

struct Registry {
  std::mutex mutex;
  LogFilter filter;
  // Every logger holds this same pointer, so destinations are swapped inside the object and the
  // pointer is not reassigned.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    return dist;
  }();
  // The transparent comparison lets `find` take a `string_view` without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static auto* instance = new Registry();  // never destroyed: loggers may be used during exit
  return *instance;
}

}  // namespace

spdlog::logger& get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.loggers.find(target);
  if (found != r.loggers.end()) return *found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
  logger->set_level(to_spdlog(r.filter.level_for(target)));
  // Entries are not erased, so the returned reference outlasts the lock.
  return *r.loggers.emplace(std::string(target), std::move(logger)).first->second;
}

void set_filter(const LogFilter& filter) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = filter;
  for (auto& [target, logger] : r.loggers) logger->set_level(to_spdlog(filter.level_for(target)));
}

LogFilter current_filter() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.filter;
}

// The registry mutex is not needed here: the pointer stays fixed and the `_mt` sink locks its own
// list.
void set_sinks(std::vector<spdlog::sink_ptr> sinks) { registry().sinks->set_sinks(std::move(sinks)); }

}  // namespace wexo::log
