#pragma once
// A statement written for both dialects, side by side.

#include <string_view>

namespace wexo::sql {

enum class Dialect { sqlite, postgres };

// Both texts use `$1`, `$2`, ... placeholders; `$n` always means the n-th bound value.
// `maps_constraints` marks statements whose unique and foreign-key violations callers report as
// their own conflict / invalid-reference errors (the others report every failure as a database
// error). Meant to be declared `static constexpr`.
struct Statement {
  std::string_view sqlite;
  std::string_view postgres;
  bool maps_constraints = false;

  constexpr std::string_view text(Dialect dialect) const { return dialect == Dialect::sqlite ? sqlite : postgres; }
  // One text that runs unchanged in both dialects.
  static constexpr Statement both(std::string_view text, bool maps_constraints = false) {
    return Statement{text, text, maps_constraints};
  }
};

}  // namespace wexo::sql
