#include "server/console/console_fallback.hpp"

#include "common/json/writer.hpp"

namespace wexo::server::console {

net::HttpResponse console_json_error(int status, std::string_view message) {
  net::HttpResponse response;
  response.status = status;
  response.headers.set("content-type", "application/json; charset=utf-8");
  response.body = R"({"error":{"message":)";
  json::append_json_string(response.body, message);
  response.body += "}}";
  return response;
}

asio::awaitable<net::HttpResponse> console_fallback(router::RequestContext&) {
  co_return console_json_error(404, "resource not found");
}

}  // namespace wexo::server::console
