#pragma once
// Decoding of percent-escapes, shared by the URL host rules, query strings and path parameters.

#include <string>
#include <string_view>

namespace wexo {

// Each "%XX" (hex digits of either case) becomes its byte; a "%" without two hex digits after it
// stays as it is. With `plus_is_space` (form encoding) "+" becomes a space. The result may be any
// bytes: callers check UTF-8 where they need it.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace wexo
