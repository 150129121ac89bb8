#pragma once
// Text forms of instants: the RFC 3339 UTC writers, the SQLite stored form and the lenient reader.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/time/timestamp.hpp"

namespace wexo {

// RFC 3339 in UTC with the shortest exact fraction of 0, 3 or 6 digits:
//   2026-01-14T15:02:05Z, 2026-01-14T15:02:05.120Z, 2026-01-14T15:02:05.000250Z
// Years past 9999 take more digits (10000-01-01T00:00:00Z), years before 0 a minus sign.
std::string format_rfc3339(Timestamp at);

// The same with the offset written "+00:00": 2026-01-14T15:02:03.120+00:00
std::string format_rfc3339_offset(Timestamp at);

// The form stored in SQLite columns (strftime '%Y-%m-%dT%H:%M:%fZ'): always 3 fraction digits,
// truncated towards the past: 2026-01-14T15:02:03.120Z. Its text order is its time order within
// the years 0000 to 9999.
std::string format_sqlite_time(Timestamp at);

// Reads an RFC 3339 date-time leniently and converts it to UTC:
//   YYYY-MM-DD (four-digit years), then "T", "t" or a space, then hh:mm:ss with an optional fraction
//   (1 or more digits; digits past the sixth are ignored), then an offset: "Z" or "z", "UTC" in any
//   letter case, or a sign ("+", "-" or U+2212 "−") followed by two-digit hours and two-digit minutes
//   (00-59) joined by ":", white space or nothing, the whole offset under 24 hours. White space before the offset and
//   at the end is ignored. Second 60 (a leap second) reads as the first second of the next minute.
// Fails with "premature end of input", "input contains invalid characters", "trailing input" or
// "input is out of range".
Result<Timestamp, std::string> parse_rfc3339_lenient(std::string_view text);

}  // namespace wexo
