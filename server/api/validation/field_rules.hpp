#pragma once
// Checks shared by the request handlers. Each refusal is Invalid with the quoted message.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// "{label} must be an object" unless `value` is an object; "{label} is too large" when its compact
// JSON text is longer than `limit` bytes (a text of exactly `limit` bytes passes).
Result<void, ApiError> validate_json_object_size(std::string_view label, const Json& value, std::size_t limit);

// "invalid {label} length" outside 3 to 128 bytes; "invalid {label} characters" for any byte other
// than ASCII letters, digits, "-", ".", ":" and "_". The caller trims first.
Result<void, ApiError> validate_protocol_identifier(std::string_view label, std::string_view value);

// The text trimmed of Unicode white space; "invalid {label}" when that is empty, longer than
// `max_bytes` or holds a NUL character.
Result<std::string, ApiError> required_text_field(std::string_view label, std::string_view value,
                                                  std::size_t max_bytes);

}  // namespace wexo::server::api
