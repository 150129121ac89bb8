/*
 * Folds URL validation and a single GET into one report, so a failed step becomes a status with a
 * message rather than an error the caller must handle.
 */
#include "gateway/openclaw/health_probe.hpp"

#include "gateway/openclaw/http_request.hpp"

namespace wexo::openclaw {

asio::awaitable<OpenClawProbeReport> check_openclaw_health(std::string url) {
  auto endpoint = validate_local_openclaw_url(url);
  if (!endpoint) {
    co_return OpenClawProbeReport{OpenClawProbeStatus::Unsupported, std::move(endpoint).error(), {"invalid", 0}};
  }
  // The endpoint is copied, not moved, because the three reports below still hand it back to the
  // caller.
  OpenClawHttpRequest request{kOpenClawHealthTimeout, *endpoint, "GET", "/health", {}, std::nullopt};
  auto sending = openclaw_http_request(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return OpenClawProbeReport{OpenClawProbeStatus::Offline, std::move(response).error(), *endpoint};
  if (response->status >= 200 && response->status <= 299) {
    co_return OpenClawProbeReport{OpenClawProbeStatus::Online, std::nullopt, *endpoint};
  }
  co_return OpenClawProbeReport{OpenClawProbeStatus::Offline, std::string(kOpenClawUnhealthy), *endpoint};
}

}  // namespace wexo::openclaw
