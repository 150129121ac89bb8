#pragma once
// Lists of texts as SQLite keeps them: a JSON array of strings in a TEXT column.

#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sql/sql_error.hpp"

namespace wexo::sql {

std::string text_list_to_json(const std::vector<std::string>& items);
// Fails with a decode error unless the text is a JSON array of strings.
Result<std::vector<std::string>, SqlError> text_list_from_json(std::string_view text);

}  // namespace wexo::sql
