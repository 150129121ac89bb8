#pragma once
// The realtime socket's server events: every event is one text frame of compact JSON, built as a
// generic JSON value (members in ascending key order) with a fresh "event-<32 hex>" id.

#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/websocket.hpp"

namespace wexo::server {

// {"type": type, "event_id": a fresh id} to which an event adds its members.
Json realtime_event(std::string_view type);

// {"error": {"code", "message", "type": "invalid_request_error"}, "event_id", "type": "error"}.
Json realtime_error_event(std::string_view code, std::string_view message);

// Writes the event as one text frame; false when the write failed (the socket is broken). Never
// throws and never reports the transport's error.
asio::awaitable<bool> send_realtime_event(net::WebSocket& socket, const Json& event);

// send_realtime_event of realtime_error_event.
asio::awaitable<bool> send_realtime_error_event(net::WebSocket& socket, std::string_view code,
                                                std::string_view message);

}  // namespace wexo::server
