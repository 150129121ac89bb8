#pragma once
// What a route handler may return, and how it becomes the HTTP answer:
//
//   net::HttpResponse            as it is (also a WebSocket upgrade from net::accept_websocket)
//   JsonResponse                 its status, content type and body
//   Json / OrderedJson           200, application/json, written by the project's writer
//   a record (RecordTraits)      200, application/json, members in declared order
//   WithStatus<X>                X's answer with another status (201 for a creation)
//   ApiError                     its status and {"error":{"code","message"}} body (a Database
//                                error's cause is logged: log_database_failure)
//   Result<X, ApiError>          X's answer, or the error's

#include <string>
#include <utility>

#include "common/json/codec.hpp"
#include "common/json/rejection.hpp"
#include "common/json/value.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::router {

template <class T>
struct WithStatus {
  int status = 200;
  T value;
};

net::HttpResponse into_http_response(net::HttpResponse response);
net::HttpResponse into_http_response(JsonResponse response);
net::HttpResponse into_http_response(const ApiError& error);
net::HttpResponse into_http_response(const Json& value);
net::HttpResponse into_http_response(const OrderedJson& value);
// An extractor's refusal: its status and plain text.
net::HttpResponse into_http_response(const json::Rejection& rejection);

// 204 with an empty body.
net::HttpResponse no_content();

template <json::Record T>
net::HttpResponse into_http_response(const T& record) {
  return net::HttpResponse::json(200, json::encode_record(record));
}

template <class T>
net::HttpResponse into_http_response(WithStatus<T> reply) {
  net::HttpResponse response = into_http_response(std::move(reply.value));
  response.status = reply.status;
  return response;
}

template <class T>
net::HttpResponse into_http_response(Result<T, ApiError> result) {
  if (!result) return into_http_response(result.error());
  return into_http_response(std::move(result).value());
}

}  // namespace wexo::server::router
