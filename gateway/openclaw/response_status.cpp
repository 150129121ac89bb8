/*
 * Sorts a gateway's answer into success or one user-facing message, preferring the gateway's own
 * error text to a generic one.
 */
#include "gateway/openclaw/response_status.hpp"

#include <fmt/format.h>

#include "runtime/providers/provider_http.hpp"

namespace wexo::openclaw {

Result<void, std::string> check_openclaw_response_status(const OpenClawHttpResponse& response, std::string_view what) {
  if (response.status >= 200 && response.status <= 299) return {};
  // Decided before the body is looked at, so the token hint wins over any error text the gateway
  // sent.
  if (response.status == 401 || response.status == 403) {
    return unexpected(fmt::format("OpenClaw {} requires an agent provider token", what));
  }
  if (auto detail = runtime::provider_error_detail(response.body, MAX_OPENCLAW_ERROR_CHARS)) {
    return unexpected(std::move(*detail));
  }
  return unexpected(fmt::format("OpenClaw {} failed with status {}", what, response.status));
}

}  // namespace wexo::openclaw
