/*
 * Converts monitor events to and from JSON text, taking member names and tags from the header's
 * traits.
 */
#include "gateway/control/monitor_events.hpp"

namespace wexo::control {

Result<ServerMonitorEvent, json::JsonError> parse_server_monitor_event(std::string_view text) {
  return json::decode_record<ServerMonitorEvent>(text);
}

std::string encode_server_monitor_event(const ServerMonitorEvent& event) { return json::encode_record(event); }

}  // namespace wexo::control
