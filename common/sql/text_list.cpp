/*
 * Converts lists of strings and JSON values between their C++ form and cells or JSON text. A list
 * cell is read in one of two ways: a PostgreSQL cell by read_pg_text_list, a SQLite cell as JSON
 * text that text_list_from_json then parses.
 */
#include "common/sql/text_list.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/sql/sql_type.hpp"

namespace wexo::sql {

std::string text_list_to_json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json::append_json_string(out, items[i]);
  }
  out += ']';
  return out;
}

Result<std::vector<std::string>, SqlError> text_list_from_json(std::string_view text) {
  auto value = json::read_json(text);
  if (value && value->is_array()) {
    std::vector<std::string> items;
    items.reserve(value->size());
    for (const auto& item : *value) {
      if (!item.is_string()) break;
      items.push_back(item.get<std::string>());
    }
    // A non-string item ends the loop early and leaves `items` short: ["a",1,"b"] gives 1 of 3 and
    // falls through to the error, while [] gives 0 of 0 and succeeds as an empty list.
    if (items.size() == value->size()) return items;
  }
  return unexpected(SqlError::make(ErrorKind::decode, "expected a JSON array of strings"));
}

Result<std::vector<std::string>, SqlError> SqlType<std::vector<std::string>>::from_cell(const Cell& c) {
  if (c.dialect == Dialect::postgres) return read_pg_text_list(c);
  // A null cell is a decode error, not an empty list.
  if (c.null) return unexpected(decode_error(c, "a list of texts"));
  WEXO_TRY(std::string text, read_json_text(c));
  return text_list_from_json(text);
}

Result<Json, SqlError> SqlType<Json>::from_cell(const Cell& c) {
  WEXO_TRY(std::string text, read_json_text(c));
  auto value = json::read_json(text);
  if (!value) return unexpected(SqlError::make(ErrorKind::decode, "invalid JSON: " + value.error().text()));
  return std::move(value).value();
}

Param SqlType<Json>::to_param(const Json& v) { return Param::json_text(json::write_json(v)); }

}  // namespace wexo::sql
