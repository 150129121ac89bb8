/*
 * Turns raw request values into checked ones, or into an Invalid error whose message names the
 * field by its label. The checks keep no state and stop at the first broken rule. Text goes
 * through one trimming path: the optional and the update forms settle absent and blank input
 * themselves, then hand the rest to the required form, so all three share one length and NUL rule.
 */
#include "server/api/validation/field_rules.hpp"

#include <fmt/format.h>

#include "common/json/compact_size.hpp"
#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"

namespace wexo::server::api {

Result<void, ApiError> validate_json_object_size(std::string_view label, const Json& value, std::size_t limit) {
  if (!value.is_object()) return unexpected(ApiError::invalid(fmt::format("{} must be an object", label)));
  // The size comes back empty once the text passes the limit, so only its presence is tested here.
  if (!json::compact_json_size(value, limit))
    return unexpected(ApiError::invalid(fmt::format("{} is too large", label)));
  return {};
}

Result<void, ApiError> validate_protocol_identifier(std::string_view label, std::string_view value) {
  if (value.size() < 3 || value.size() > 128) {
    return unexpected(ApiError::invalid(fmt::format("invalid {} length", label)));
  }
  for (char c : value) {
    // Spelled-out ASCII ranges keep the locale out of it; each byte of a multi-byte UTF-8
    // character falls outside them and is refused.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == ':' || c == '_';
    if (!allowed) return unexpected(ApiError::invalid(fmt::format("invalid {} characters", label)));
  }
  return {};
}

Result<std::string, ApiError> required_text_field(std::string_view label, std::string_view value,
                                                  std::size_t max_bytes) {
  std::string_view trimmed = trim_whitespace(value);
  // The limit counts bytes after trimming: with max_bytes 3, "  abc " passes as "abc", while "éé"
  // is four bytes and fails.
  if (trimmed.empty() || trimmed.size() > max_bytes || trimmed.find('\0') != std::string_view::npos) {
    return unexpected(ApiError::invalid(fmt::format("invalid {}", label)));
  }
  return std::string(trimmed);
}

Result<std::string, ApiError> validate_required_text(std::string_view label, std::string_view value,
                                                     std::size_t max_bytes) {
  const std::string_view trimmed = trim_whitespace(value);
  // The minimum of 1 refuses blank text. Unlike required_text_field, this also refuses a line
  // break or tab inside the text.
  if (!is_printable_text(trimmed, 1, max_bytes)) {
    return unexpected(ApiError::invalid(fmt::format("{} is invalid", label)));
  }
  return std::string(trimmed);
}

Result<std::optional<std::string>, ApiError> optional_text_field(std::string_view label,
                                                                 const std::optional<std::string>& value,
                                                                 std::size_t max_bytes) {
  // Blank must be caught before required_text_field, which would refuse it as an error.
  if (!value || trim_whitespace(*value).empty()) return std::optional<std::string>();
  WEXO_TRY(std::string text, required_text_field(label, *value, max_bytes));
  return std::optional<std::string>(std::move(text));
}

Result<TextFieldUpdate, ApiError> text_field_update(std::string_view label, const std::optional<std::string>& value,
                                                    std::size_t max_bytes) {
  if (!value) return TextFieldUpdate{};
  // Blank differs from absent here: "  " clears the stored text, while a missing member returned
  // keep above.
  if (trim_whitespace(*value).empty()) return TextFieldUpdate{TextFieldUpdate::Action::clear, {}};
  WEXO_TRY(std::string text, required_text_field(label, *value, max_bytes));
  return TextFieldUpdate{TextFieldUpdate::Action::set, std::move(text)};
}

}  // namespace wexo::server::api
