// The time forms SQLite columns hold, read as UTC instants.

#include <gtest/gtest.h>

#include "common/sql/value.hpp"
#include "common/time/rfc3339.hpp"

namespace wexo::sql {
namespace sqlite_time_test {

// A stored time without an offset is taken as UTC, and a given offset is subtracted:
// 17:02:03+02:00 is 15:02:03Z, and 00:30+01:00 on 1 January falls in the year before.
TEST(ParseSqliteTimestamp, AcceptedFormsReadAsUtc) {
  struct Case {
    std::string_view stored;
    std::string_view utc;
  };
  // Digits finer than a microsecond are cut, not rounded: .854775807 reads as .854775. The last
  // row's expected text keeps its offset because its UTC instant lies before year 0000, which four
  // digits cannot write.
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
      // Four-digit years from 0000 to 9999, and the longer years written for times past 9999.
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31 23:59:59", "9999-12-31T23:59:59Z"},
      {"2262-04-11T23:47:16.855Z", "2262-04-11T23:47:16.855Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775Z"},
      {"1677-09-21T00:12:43.145Z", "1677-09-21T00:12:43.145Z"},
      {"0000-01-01 00:00+01:00", "0000-01-01T00:00:00+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Timestamp read;
    ASSERT_TRUE(parse_sqlite_timestamp(c.stored, read));
    EXPECT_EQ(read, *parse_rfc3339_lenient(c.utc));
  }
  // Years of more than four digits are outside RFC 3339, so these are checked against Unix
  // milliseconds. The last is the largest whole millisecond whose microseconds fit a signed 64-bit
  // integer.
  const struct {
    std::string_view stored;
    std::int64_t unix_ms;
  } long_years[] = {
      {"10000-01-01T00:00:00.000Z", 253402300800000},
      {"262142-12-31T23:59:59.999Z", 8210266876799999},
      {"294247-01-10T04:00:54.775Z", 9223372036854775},
  };
  for (const auto& c : long_years) {
    SCOPED_TRACE(c.stored);
    Timestamp read;
    ASSERT_TRUE(parse_sqlite_timestamp(c.stored, read));
    EXPECT_EQ(to_unix_ms(read), c.unix_ms);
    // Writing the instant gives the stored text back, with three fraction digits even when they
    // are zero.
    EXPECT_EQ(format_sqlite_time(read), c.stored);
  }
}

TEST(ParseSqliteTimestamp, MalformedFormsFail) {
  // Most rows break one rule, such as an offset hour of one digit or 30 February.
  // 294247-01-10T04:00:54.776Z is well formed but one millisecond past the last time accepted
  // above.
  for (std::string_view bad :
       {"2026-01-14", "2026-01-14 15", "2026-01-14 15:02:", "2026-01-14 15:02:03.", "2026-01-14 15:02:03+2",
        "2026-01-14 15:02:03+02:", "2026-01-14 15:02:03 UTC", "2026-01-14 15:02:03+24:00", "2026-01-14 15:02:03+02:60",
        "2026-02-30 15:02:03", "2026-01-14 25:02:03", "2026-01-14X15:02:03", "294247-01-10T04:00:54.776Z",
        "999999-01-01 00:00", "1000000-01-01 00:00", "202-01-14 15:02", "10000-02-30 00:00", "+2026-01-14 15:02"}) {
    SCOPED_TRACE(bad);
    Timestamp read;
    EXPECT_FALSE(parse_sqlite_timestamp(bad, read));
  }
}

}  // namespace sqlite_time_test
}  // namespace wexo::sql
