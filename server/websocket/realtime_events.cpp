/*
 * Builds the realtime server events as JSON values and sends them as text, reducing the outcome of
 * a send to a bool.
 */
#include "server/websocket/realtime_events.hpp"

#include "common/json/writer.hpp"
#include "server/websocket/gateway_identifiers.hpp"

namespace wexo::server {

Json realtime_event(std::string_view type) {
  Json event = Json::object();
  event["event_id"] = new_realtime_event_id();
  event["type"] = std::string(type);
  return event;
}

Json realtime_error_event(std::string_view code, std::string_view message) {
  Json event = realtime_event("error");
  Json error = Json::object();
  // Both views are copied into the event, which may therefore outlive the caller's strings.
  error["code"] = std::string(code);
  error["message"] = std::string(message);
  error["type"] = "invalid_request_error";
  event["error"] = std::move(error);
  return event;
}

asio::awaitable<bool> send_realtime_event(net::WebSocket& socket, const Json& event) {
  auto sending = socket.send_text(json::write_json(event));
  auto sent = co_await std::move(sending);
  co_return sent.has_value();
}

asio::awaitable<bool> send_realtime_error_event(net::WebSocket& socket, std::string_view code,
                                                std::string_view message) {
  // Kept as a named local because send_realtime_event takes the event by reference and runs only
  // once awaited; this frame keeps it alive until then.
  const Json event = realtime_error_event(code, message);
  auto sending = send_realtime_event(socket, event);
  co_return co_await std::move(sending);
}

}  // namespace wexo::server
