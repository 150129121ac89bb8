#pragma once
// JSON success bodies.

#include <string>

#include "common/json/value.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server {

// Status 200, "application/json", the value written compactly by the project's JSON writer.
JsonResponse json_value_into_response(const Json& value);
JsonResponse json_value_into_response(const OrderedJson& value);
// The same for a body already written as JSON text.
JsonResponse json_text_into_response(std::string body);

}  // namespace wexo::server
