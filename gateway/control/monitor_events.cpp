#include "gateway/control/monitor_events.hpp"

namespace wexo::control {

Result<ServerMonitorEvent, json::JsonError> parse_server_monitor_event(std::string_view text) {
  auto event = json::decode_record<ServerMonitorEvent>(text);
  if (!event) {
    // An empty array holds no variant name at all: that is the missing tag, as for an object.
    json::JsonError error = std::move(event).error();
    if (error.message == "invalid length 0, expected internally tagged enum ServerMonitorEvent") {
      error.message = "missing field `type`";
    }
    return unexpected(std::move(error));
  }
  return event;
}

std::string encode_server_monitor_event(const ServerMonitorEvent& event) { return json::encode_record(event); }

}  // namespace wexo::control
