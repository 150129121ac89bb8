#pragma once
// The OpenClaw health probe: whether the gateway behind a configured URL answers at all. It never
// fails; every problem ends up in the report.
//
//   const OpenClawProbeReport report = co_await check_openclaw_health(url);
//   if (report.status == OpenClawProbeStatus::Online) ... discover_openclaw_agents(report.endpoint, token)

#include <chrono>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "gateway/openclaw/local_endpoint.hpp"

namespace wexo::openclaw {

inline constexpr std::chrono::seconds kOpenClawHealthTimeout{2};
inline constexpr std::string_view kOpenClawUnhealthy = "Gateway responded without healthy status";

enum class OpenClawProbeStatus { Online, Offline, Unsupported };

struct OpenClawProbeReport {
  OpenClawProbeStatus status = OpenClawProbeStatus::Offline;
  std::optional<std::string> message;  // present for Offline and Unsupported
  OpenClawEndpoint endpoint;           // Unsupported: host "invalid", port 0

  bool operator==(const OpenClawProbeReport&) const = default;
};

// A URL refused by validate_local_openclaw_url: Unsupported with its message, no request. Otherwise
// GET "/health" (2 s, no token): a request failure is Offline with its text, 2xx Online (the body is
// not read), any other status Offline with kOpenClawUnhealthy.
asio::awaitable<OpenClawProbeReport> check_openclaw_health(std::string url);

}  // namespace wexo::openclaw
