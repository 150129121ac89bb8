/*
 * Parses one value, then requires the document to end; either step records its problem in the
 * shared Failure, which becomes the error.
 */
#include "common/json/reader.hpp"

#include "common/json/detail/text_cursor.hpp"

namespace wexo::json {

Result<Json, JsonError> read_json(std::string_view text) {
  detail::Failure failure;
  detail::TextCursor cursor(text, failure);
  Json value;
  if (!cursor.parse_value(&value) || !cursor.end_document()) {
    return unexpected(std::move(failure).to_error(text));
  }
  return value;
}

}  // namespace wexo::json
