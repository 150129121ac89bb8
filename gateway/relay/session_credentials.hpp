#pragma once
// What an authorized gateway's session record must hold before it talks to the control API.

#include "common/result.hpp"
#include "gateway/session/session_record.hpp"

#include <string>

namespace wexo::gateway {

// The Device Token, or "Agent Gateway does not have a Device Token".
Result<std::string, std::string> require_device_token(const GatewaySessionRecord& record);
// The gateway id, or "Agent Gateway has not been authorized".
Result<std::string, std::string> require_gateway_id(const GatewaySessionRecord& record);

}  // namespace wexo::gateway
