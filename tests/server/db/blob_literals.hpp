#pragma once
// Test SQL written once for both dialects writes ids and digests as SQLite blob literals X'hh'.
// For PostgreSQL each becomes the text of 32 hex digits (left-padded with zeros), which reads as a
// UUID in a UUID column and as those characters in a BYTEA column. Either way equal literals stay
// equal and different ones different, which is all keys and lookups in these tests need.

#include <algorithm>
#include <regex>
#include <string>

namespace wexo::testing {

inline std::string with_postgres_literals(const std::string& sql) {
  static const std::regex blob("X'([0-9a-fA-F]+)'");
  std::string out;
  auto last = sql.cbegin();
  for (std::sregex_iterator it(sql.begin(), sql.end(), blob), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    const std::string digits = (*it)[1].str();
    out += "'" + std::string(32 - std::min<std::size_t>(digits.size(), 32), '0') + digits + "'";
    last = (*it)[0].second;
  }
  out.append(last, sql.cend());
  return out;
}

}  // namespace wexo::testing
