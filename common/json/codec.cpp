/*
 * Supports decode_record_from_content: check_document requires one complete value and a proper
 * document end, and without_position zeroes line and column in errors from the decoding that
 * follows.
 */
#include "common/json/codec.hpp"

#include "common/json/detail/text_cursor.hpp"

namespace wexo::json::detail {

JsonError without_position(JsonError error) {
  error.line = 0;
  error.column = 0;
  return error;
}

Result<void, JsonError> check_document(std::string_view text) {
  Failure failure;
  TextCursor cursor(text, failure);
  if (!cursor.parse_value(nullptr) || !cursor.end_document()) return unexpected(std::move(failure).to_error(text));
  return {};
}

}  // namespace wexo::json::detail
