// The time forms SQLite columns hold, read as UTC instants.

#include <gtest/gtest.h>

#include "common/sql/value.hpp"
#include "common/time/rfc3339.hpp"

namespace wexo::sql {
namespace sqlite_time_test {

TEST(ParseSqliteTimestamp, AcceptedFormsReadAsUtc) {
  struct Case {
    std::string_view stored;
    std::string_view utc;
  };
  const Case cases[] = {
      {"2026-01-14T15:02:03.120Z", "2026-01-14T15:02:03.120Z"},
      {"2026-01-14 15:02:03", "2026-01-14T15:02:03Z"},
      {"2026-01-14 15:02", "2026-01-14T15:02:00Z"},
      {"2026-01-14T15:02Z", "2026-01-14T15:02:00Z"},
      {"2026-01-14T17:02:03+02:00", "2026-01-14T15:02:03Z"},
      {"2026-01-14T17:02:03+0200", "2026-01-14T15:02:03Z"},
      {"2026-01-14T17:02:03+02", "2026-01-14T15:02:03Z"},
      {"2026-01-14T00:30:00-01:30", "2026-01-14T02:00:00Z"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
      {"2026-01-14T15:02:03.5+00:00", "2026-01-14T15:02:03.500Z"},
      // The ends of what a Timestamp holds.
      {"2262-04-11T23:47:16.854Z", "2262-04-11T23:47:16.854Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-12T00:47:16.854+01:00", "2262-04-11T23:47:16.854Z"},
      {"1677-09-21T00:12:43.146Z", "1677-09-21T00:12:43.146Z"},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Timestamp read;
    ASSERT_TRUE(parse_sqlite_timestamp(c.stored, read));
    EXPECT_EQ(read, *parse_rfc3339_lenient(c.utc));
  }
}

TEST(ParseSqliteTimestamp, MalformedFormsFail) {
  for (std::string_view bad : {"2026-01-14", "2026-01-14 15", "2026-01-14 15:02:", "2026-01-14 15:02:03.",
                               "2026-01-14 15:02:03+2", "2026-01-14 15:02:03+02:", "2026-01-14 15:02:03 UTC",
                               "2026-01-14 15:02:03+24:00", "2026-01-14 15:02:03+02:60", "2026-02-30 15:02:03",
                               "2026-01-14 25:02:03", "2026-01-14X15:02:03", "2262-04-11T23:47:16.855Z",
                               "2262-04-11T23:47:16.854775808Z", "2262-04-12 00:00:00", "9999-12-31 23:59:59",
                               "1677-09-21T00:12:43.145Z", "1677-09-21T00:12:43.145224191Z", "0000-01-01 00:00"}) {
    SCOPED_TRACE(bad);
    Timestamp read;
    EXPECT_FALSE(parse_sqlite_timestamp(bad, read));
  }
}

}  // namespace sqlite_time_test
}  // namespace wexo::sql
