#pragma once
// Placeholder handling shared by the dialects.

#include <string>
#include <string_view>

namespace wexo::sql {

// SQLite reads `$1` as a named parameter numbered by first appearance, so `... $2 ... $1` would
// bind the wrong values. This rewrites every `$<digits>` outside string literals, quoted
// identifiers and comments to `?<digits>`, which SQLite numbers by the digits. Everything else,
// such as the JSON path in `json_set(config, '$.agentName', $3)`, is left alone.
std::string rewrite_placeholders_for_sqlite(std::string_view sql);

}  // namespace wexo::sql
