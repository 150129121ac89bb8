#include "server/router/reply.hpp"

#include "common/json/writer.hpp"
#include "server/error/database_failure_log.hpp"

namespace wexo::server::router {

net::HttpResponse into_http_response(net::HttpResponse response) { return response; }

net::HttpResponse into_http_response(JsonResponse response) {
  net::HttpResponse out;
  out.status = static_cast<int>(response.status);
  if (!response.content_type.empty()) out.headers.set("content-type", std::move(response.content_type));
  out.body = std::move(response.body);
  return out;
}

net::HttpResponse into_http_response(const ApiError& error) {
  log_database_failure(error);
  return into_http_response(error.into_response());
}

net::HttpResponse into_http_response(const Json& value) { return net::HttpResponse::json(200, value); }

net::HttpResponse into_http_response(const OrderedJson& value) {
  return net::HttpResponse::json(200, json::write_json(value));
}

net::HttpResponse into_http_response(const json::Rejection& rejection) {
  return net::HttpResponse::text(rejection.status, rejection.text);
}

net::HttpResponse no_content() {
  net::HttpResponse response;
  response.status = 204;
  return response;
}

}  // namespace wexo::server::router
