/*
 * Builds prefixed ids from random UUIDs and tells two kinds of 64-digit key apart by their prefix.
 */
#include "server/websocket/gateway_identifiers.hpp"

#include "common/token_prefixes.hpp"
#include "common/uuid.hpp"

namespace wexo::server {

std::string new_gateway_id() { return "gateway-" + Uuid::new_v4().to_simple_string(); }

std::string new_realtime_event_id() { return "event-" + Uuid::new_v4().to_simple_string(); }

bool is_app_or_distribution_key(std::string_view text) {
  // Once the App prefix matches, the distribution form is not tried.
  if (text.starts_with(kAppIdPrefix)) return has_prefixed_hex_form(text, kAppIdPrefix, 64);
  return has_prefixed_hex_form(text, kDistributionIdPrefix, 64);
}

}  // namespace wexo::server
