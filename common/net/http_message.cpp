#include "common/net/http_message.hpp"

#include "common/json/writer.hpp"

namespace wexo::net {
namespace {

// True when the comma-separated header list `list` holds `token` (ASCII case ignored).
bool list_contains(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equals_ignore_case(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Header fields an answer has room for from the start: its content type and what the layers above
// add on the way out (request and invocation ids, CORS), without growing the list on the way.
constexpr std::size_t kAnswerHeaderRoom = 8;

}  // namespace

std::string_view HttpRequest::path() const {
  const std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  const std::string_view t(target);
  const auto mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view() : t.substr(mark + 1);
}

bool HttpRequest::is_websocket_upgrade() const {
  if (method != "GET") return false;
  bool connection_upgrade = false;
  for (auto value : headers.get_all("connection"))
    connection_upgrade = connection_upgrade || list_contains(value, "upgrade");
  bool upgrade_websocket = false;
  for (auto value : headers.get_all("upgrade"))
    upgrade_websocket = upgrade_websocket || list_contains(value, "websocket");
  return connection_upgrade && upgrade_websocket;
}

HttpResponse HttpResponse::text(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.reserve(kAnswerHeaderRoom);
  response.headers.add("content-type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

HttpResponse HttpResponse::json(int status, std::string json_text) {
  HttpResponse response;
  response.status = status;
  response.headers.reserve(kAnswerHeaderRoom);
  response.headers.add("content-type", "application/json");
  response.body = std::move(json_text);
  return response;
}

HttpResponse HttpResponse::json(int status, const Json& value) { return json(status, json::write_json(value)); }

}  // namespace wexo::net
