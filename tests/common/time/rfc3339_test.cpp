#include "common/time/rfc3339.hpp"
#include "common/time/unix_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo {
namespace rfc3339_test {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr Timestamp at(year_month_day date, microseconds time_of_day) {
  return Timestamp(sys_days(date).time_since_epoch() + time_of_day);
}

// 2026-01-14T15:02:05Z
constexpr Timestamp base = at(2026y / 1 / 14, 15h + 2min + 5s);

TEST(Rfc3339Writer, UsesTheShortestExactFractionOf0_3Or6Digits) {
  struct Case {
    microseconds past;
    std::string_view text;
  };
  const Case cases[] = {
      {0us, "2026-01-14T15:02:05Z"},
      {120ms, "2026-01-14T15:02:05.120Z"},
      {250us, "2026-01-14T15:02:05.000250Z"},
      {1us, "2026-01-14T15:02:05.000001Z"},
      {123456us, "2026-01-14T15:02:05.123456Z"},
      {100ms, "2026-01-14T15:02:05.100Z"},
      {999999us, "2026-01-14T15:02:05.999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(base + c.past), c.text);
  }
  EXPECT_EQ(format_rfc3339(Timestamp{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(Timestamp{} - 1ms), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339(at(2024y / 2 / 29, 0us)), "2024-02-29T00:00:00Z");
}

TEST(Rfc3339Writer, WritesYearsPast9999AndBefore0InFullAndTheEndsOfTheSpan) {
  struct Case {
    std::int64_t unix_ms;
    std::string_view text;
  };
  const Case cases[] = {
      {253402300799999, "9999-12-31T23:59:59.999Z"},    {253402300800000, "10000-01-01T00:00:00Z"},
      {8210266876799999, "262142-12-31T23:59:59.999Z"}, {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219200001, "-0001-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(from_unix_ms(c.unix_ms)), c.text);
  }
  EXPECT_EQ(format_rfc3339(Timestamp::max()), "294247-01-10T04:00:54.775807Z");
  EXPECT_EQ(format_rfc3339(Timestamp::min()), "-290308-12-21T19:59:05.224192Z");
}

TEST(Rfc3339Writer, OffsetVariantWritesPlusZeroHours) {
  EXPECT_EQ(format_rfc3339_offset(base - 2s + 120ms), "2026-01-14T15:02:03.120+00:00");
  EXPECT_EQ(format_rfc3339_offset(base), "2026-01-14T15:02:05+00:00");
  EXPECT_EQ(format_rfc3339_offset(base + 250us), "2026-01-14T15:02:05.000250+00:00");
}

TEST(SqliteTime, AlwaysWritesMillisecondsTruncated) {
  EXPECT_EQ(format_sqlite_time(base - 2s + 120ms), "2026-01-14T15:02:03.120Z");
  EXPECT_EQ(format_sqlite_time(base), "2026-01-14T15:02:05.000Z");
  EXPECT_EQ(format_sqlite_time(base + 1999us), "2026-01-14T15:02:05.001Z");
  EXPECT_EQ(format_sqlite_time(Timestamp{} - 1us), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_sqlite_time(from_unix_ms(253402300799999)), "9999-12-31T23:59:59.999Z");
  // The stored form reads back through the lenient reader.
  EXPECT_EQ(parse_rfc3339_lenient(format_sqlite_time(base + 120ms)).value(), base + 120ms);
}

TEST(Rfc3339Reader, ReadsEveryListedFormAsTheSameInstant) {
  const Timestamp noon = at(2024y / 5 / 1, 12h);
  for (std::string_view text : {
           "2024-05-01T14:00:00+02:00",      "2024-05-01 12:00:00Z",       "2024-05-01t12:00:00 utc",
           "2024-05-01T10:00:00\u22120200",  // U+2212 minus sign, no colon
           "2024-05-01T12:00:00z",           "2024-05-01T12:00:00UTC",     "2024-05-01T12:00:00uTc",
           "2024-05-01T12:00:00 Z  ",        "2024-05-01T12:00:00\tZ\n",   "2024-05-01T12:00:00+00:00",
           "2024-05-01T12:00:00-00:00",      "2024-05-01T12:00:00.000Z",   "2024-05-01T12:00:00.000000000000Z",
           "2024-05-01T13:00:00+0100",       "2024-05-01T13:00:00 +01 00", "2024-05-01T09:30:00-02:30",
           "2024-05-01T09:30:00\u221202:30", "2024-05-02T11:59:00+23:59",  "2024-04-30T12:01:00-23:59",
       }) {
    SCOPED_TRACE(text);
    auto read = parse_rfc3339_lenient(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, noon) << format_rfc3339(*read);
  }
}

TEST(Rfc3339Reader, ReadsFractionsAndCalendarEdges) {
  EXPECT_EQ(parse_rfc3339_lenient("2026-01-14T15:02:05.5Z").value(), base + 500ms);
  EXPECT_EQ(parse_rfc3339_lenient("2026-01-14T15:02:05.000250Z").value(), base + 250us);
  EXPECT_EQ(parse_rfc3339_lenient("2026-01-14T15:02:05.1234567899Z").value(), base + 123456us);
  EXPECT_EQ(parse_rfc3339_lenient("2024-02-29T00:00:00Z").value(), at(2024y / 2 / 29, 0us));
  EXPECT_EQ(parse_rfc3339_lenient("1969-12-31T23:59:59.999Z").value(), Timestamp{} - 1ms);
  // A leap second reads as the first second of the next minute.
  EXPECT_EQ(parse_rfc3339_lenient("2016-12-31T23:59:60Z").value(), at(2017y / 1 / 1, 0us));
  // The ends of four-digit years, the first in every zone.
  EXPECT_EQ(parse_rfc3339_lenient("9999-12-31T23:59:59.999999Z").value(), from_unix_ms(253402300800000) - 1us);
  EXPECT_EQ(parse_rfc3339_lenient("9999-12-31T23:59:59-23:59").value(), from_unix_ms(253402300799000) + 23h + 59min);
  EXPECT_EQ(parse_rfc3339_lenient("0000-01-01T00:00:00+23:59").value(), from_unix_ms(-62167219200000) - 23h - 59min);
}

TEST(Rfc3339Reader, WrittenTextsReadBack) {
  for (Timestamp t : {base, base + 120ms, base + 250us, base + 7us, Timestamp{}, Timestamp{} - 1us,
                      at(1900y / 3 / 1, 1h + 1us), at(1600y / 1 / 1, 0us), from_unix_ms(253402300799999)}) {
    EXPECT_EQ(parse_rfc3339_lenient(format_rfc3339(t)).value(), t);
    EXPECT_EQ(parse_rfc3339_lenient(format_rfc3339_offset(t)).value(), t);
  }
}

TEST(Rfc3339Reader, RefusesWhatIsNoDateTime) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  const Case cases[] = {
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      {"2024-05-01T12:00:00-24:00", "input is out of range"},
      {"2024-05-01T12:00:00+23:60", "input is out of range"},
      {"2024-02-30T12:00:00Z", "input is out of range"},
      {"2023-02-29T12:00:00Z", "input is out of range"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-00-01T12:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:60:00Z", "input is out of range"},
      {"2024-05-01T12:00:61Z", "input is out of range"},
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00  ", "premature end of input"},
      {"2024-05-01T12:00:00+02", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00+2:00", "input contains invalid characters"},
      {"2024-05-01T12:00:00+02-00", "input contains invalid characters"},
      {"2024-05-01T12:00:00GMT", "input contains invalid characters"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00Z", "input contains invalid characters"},
      {"24-05-01T12:00:00Z", "input contains invalid characters"},
      {"10000-01-01T00:00:00Z", "input contains invalid characters"},
      {"2024-5-01T12:00:00Z", "input contains invalid characters"},
      {" 2024-05-01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00Zjunk", "trailing input"},
      {"2024-05-01T12:00:00+02:00:00", "trailing input"},
      {"2024-05-01T12:00:00Z Z", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_rfc3339_lenient(c.text);
    ASSERT_FALSE(read.has_value()) << format_rfc3339(*read);
    EXPECT_EQ(read.error(), c.reason);
  }
}

TEST(UnixTime, CountsWholeMillisecondsAndReportsAClockBeforeTheEpoch) {
  EXPECT_EQ(unix_ms_since_epoch(Timestamp{}).value(), 0u);
  EXPECT_EQ(unix_ms_since_epoch(Timestamp{} + 1999us).value(), 1u);
  EXPECT_EQ(unix_ms_since_epoch(base + 120ms).value(), 1768402925120u);
  EXPECT_EQ(unix_ms_since_epoch(Timestamp{} - 1us).error(), ClockFault::before_epoch);
  EXPECT_EQ(to_unix_ms(Timestamp{} - 1us), -1);
  EXPECT_EQ(to_unix_ms(Timestamp::min()), -9223372036854776);
  EXPECT_EQ(to_unix_ms(Timestamp::max()), 9223372036854775);
  // The end of the year 9999 and far past it, in whole milliseconds.
  EXPECT_EQ(to_unix_ms(from_unix_ms(253402300799999)), 253402300799999);
  EXPECT_EQ(to_unix_ms(from_unix_ms(8210266876799999)), 8210266876799999);
  EXPECT_EQ(from_unix_ms(1768402925120), base + 120ms);
  EXPECT_EQ(from_unix_ms(INT64_MAX), Timestamp::max());
  EXPECT_EQ(from_unix_ms(INT64_MIN), Timestamp::min());
}

TEST(UnixTime, ReadsTheSystemClock) {
  auto before = to_unix_ms(system_now());
  std::uint64_t now = runtime_now_ms();
  auto checked = system_unix_ms();
  auto after = to_unix_ms(system_now());
  ASSERT_TRUE(checked.has_value());
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, checked.value());
  EXPECT_LE(checked.value(), static_cast<std::uint64_t>(after));
}

}  // namespace rfc3339_test
}  // namespace wexo
