#pragma once
// Process-wide logging on spdlog. Each target is a named spdlog logger whose level comes from the
// installed LogFilter; all loggers write to one shared set of sinks.
//
//   wexo::log::server().info("listening on {}", address);
//   wexo::log::get("wexo_server::http").debug("...");
//
// Until `set_filter` is called nothing passes (the program's launcher installs its default filter);
// until `set_sinks` is called events go to standard error.

#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "common/log/filter.hpp"

namespace wexo::log {

inline constexpr std::string_view target_wexo = "wexo";
inline constexpr std::string_view target_server = "wexo_server";
inline constexpr std::string_view target_gateway = "wexo::gateway";
// The Server's HTTP request log (one event per request and response).
inline constexpr std::string_view target_http_requests = "wexo_server::http";

// The logger of a target, created on first use; it lives until the process ends, so the reference
// may be kept. Thread-safe.
spdlog::logger& get(std::string_view target);
inline spdlog::logger& wexo() {
  static spdlog::logger& logger = get(target_wexo);
  return logger;
}
inline spdlog::logger& server() {
  static spdlog::logger& logger = get(target_server);
  return logger;
}
inline spdlog::logger& gateway() {
  static spdlog::logger& logger = get(target_gateway);
  return logger;
}

// Applies a filter to every logger, present and future. Thread-safe.
void set_filter(const LogFilter& filter);
LogFilter current_filter();

// Replaces where every logger writes (e.g. a coloured stdout sink, or a null sink that still formats).
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace wexo::log
