#include "gateway/relay/session_credentials.hpp"

namespace wexo::gateway {

Result<std::string, std::string> require_device_token(const GatewaySessionRecord& record) {
  if (!record.device_token) return unexpected(std::string("Agent Gateway does not have a Device Token"));
  return *record.device_token;
}

Result<std::string, std::string> require_gateway_id(const GatewaySessionRecord& record) {
  if (!record.gateway_id) return unexpected(std::string("Agent Gateway has not been authorized"));
  return *record.gateway_id;
}

}  // namespace wexo::gateway
