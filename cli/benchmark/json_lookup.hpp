#pragma once
// Read-only lookups in the JSON values that replays compare: a member of an object, and the value
// at a path of tokens (a member name for an object, a decimal index for an array), as a JSON
// pointer reads it.
//
//   const Json* content = json_at(output, {"choices", "0", "message", "content"});

#include <initializer_list>
#include <string_view>

#include "common/json/value.hpp"

namespace wexo::benchmark {

// None when the value is not an object or has no such member.
const Json* json_member(const Json& value, std::string_view name);

// None as soon as a token names nothing. An array index is "0" or digits without a leading zero.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> tokens);

}  // namespace wexo::benchmark
