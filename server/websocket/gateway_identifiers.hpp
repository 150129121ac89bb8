#pragma once
// The identifiers the Server makes for gateways and realtime events, and the recognition of the
// App and distribution ids with which a gateway may ask to join an App. Those ids are bearer
// values: callers classify them here and never log them.

#include <string>
#include <string_view>

namespace wexo::server {

// "gateway-" and the 32 lowercase hex digits of a new random UUID (40 characters).
std::string new_gateway_id();
// "event-" and the 32 lowercase hex digits of a new random UUID (38 characters).
std::string new_realtime_event_id();

// True for the App id prefix followed by exactly 64 hex digits, or the distribution id prefix
// followed by exactly 64 hex digits (either letter case).
bool is_app_or_distribution_key(std::string_view text);

}  // namespace wexo::server
