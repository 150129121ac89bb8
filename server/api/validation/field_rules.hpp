#pragma once
// Checks shared by the request handlers. Each refusal is Invalid with the quoted message.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The text trimmed of Unicode white space when that is 1 to `max_bytes` bytes of UTF-8 without control
// characters (below U+0020, U+007F to U+009F); otherwise "{label} is invalid".
Result<std::string, ApiError> validate_required_text(std::string_view label, std::string_view value,
                                                     std::size_t max_bytes);

// The same for a member that may be absent: absent or blank after trimming give none.
Result<std::optional<std::string>, ApiError> optional_text_field(std::string_view label,
                                                                 const std::optional<std::string>& value,
                                                                 std::size_t max_bytes);

// What a partial update (PATCH) does to one stored text: an absent member keeps it, a blank one
// clears it, any other is checked like required_text_field and set.
struct TextFieldUpdate {
  enum class Action : std::uint8_t { keep, clear, set };
  Action action = Action::keep;
  std::string value;  // the trimmed text, for `set`

  bool changes() const { return action != Action::keep; }
  // The stored value after the update, for a changing update: none when cleared.
  std::optional<std::string> new_value() const {
    return action == Action::set ? std::optional<std::string>(value) : std::nullopt;
  }
  bool operator==(const TextFieldUpdate&) const = default;
};
Result<TextFieldUpdate, ApiError> text_field_update(std::string_view label, const std::optional<std::string>& value,
                                                    std::size_t max_bytes);

}  // namespace wexo::server::api
