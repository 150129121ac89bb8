#pragma once
// Looking up a value by JSON pointer (RFC 6901) without exceptions.
//
//   const Json* content = find_pointer(completion, "/choices/0/message/content");
//   if (content && content->is_string()) ...

#include <string_view>

#include "common/json/value.hpp"

namespace wexo::json {

// The value `pointer` leads to, or null when it leads nowhere. "" is the whole value; otherwise the
// pointer is "/"-separated reference tokens with "~1" for "/" and "~0" for "~". A token names a member
// of an object, or an element of an array when it is "0" or a decimal without leading zeros in range.
const Json* find_pointer(const Json& value, std::string_view pointer);

}  // namespace wexo::json
