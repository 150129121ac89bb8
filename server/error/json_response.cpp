/*
 * Builds 200 JSON answers; both value overloads serialize through one template and end in
 * json_text_into_response(), which alone sets status and content type.
 */
#include "server/error/json_response.hpp"

#include "common/json/writer.hpp"

namespace wexo::server {
namespace {

template <typename J>
JsonResponse write_body(const J& value) {
  std::string body;
  // Saves regrowing the string for small bodies; longer ones still grow.
  body.reserve(128);
  json::append_json(body, value);
  return json_text_into_response(std::move(body));
}

}  // namespace

JsonResponse json_value_into_response(const Json& value) { return write_body(value); }
JsonResponse json_value_into_response(const OrderedJson& value) { return write_body(value); }

JsonResponse json_text_into_response(std::string body) {
  return JsonResponse{200, "application/json", std::move(body)};
}

}  // namespace wexo::server
