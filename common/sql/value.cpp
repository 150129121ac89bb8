#include "common/sql/value.hpp"

namespace wexo::sql {

namespace chr = std::chrono;

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool parse_sqlite_timestamp(std::string_view text, Timestamp& out) {
  int year, month, day, hour, minute, second = 0;
  if (text.size() < 16 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute)) {
    return false;
  }
  std::size_t i = 16;
  std::int64_t nanos = 0;
  if (i < text.size() && text[i] == ':') {
    if (!digits(text, 17, 2, second)) return false;
    i = 19;
    if (i < text.size() && text[i] == '.') {
      ++i;
      std::int64_t scale = 100000000;
      const std::size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        nanos += (text[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return false;
    }
  }
  // The zone: none (UTC), Z, or a numeric offset +HH, +HHMM or +HH:MM (either sign).
  const std::string_view zone = text.substr(i);
  int offset_minutes = 0;
  if (zone == "Z") {
  } else if (!zone.empty()) {
    if (zone[0] != '+' && zone[0] != '-') return false;
    int off_h = 0, off_m = 0;
    if (!digits(zone, 1, 2, off_h)) return false;
    if (zone.size() == 3) {
    } else if (zone.size() == 5 && digits(zone, 3, 2, off_m)) {
    } else if (zone.size() == 6 && zone[3] == ':' && digits(zone, 4, 2, off_m)) {
    } else {
      return false;
    }
    if (off_h > 23 || off_m > 59) return false;
    offset_minutes = (off_h * 60 + off_m) * (zone[0] == '-' ? -1 : 1);
  }
  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return false;
  // Timestamp counts nanoseconds in 64 bits (1677-09-21T00:12:43.145224192Z to
  // 2262-04-11T23:47:16.854775807Z); seconds since the epoch fit easily for four-digit years.
  const std::int64_t seconds = std::int64_t{chr::sys_days{ymd}.time_since_epoch().count()} * 86'400 +
                               hour * 3'600 + minute * 60 + second - std::int64_t{offset_minutes} * 60;
  constexpr std::int64_t giga = 1'000'000'000;
  if (seconds >= 0) {
    if (seconds > (INT64_MAX - nanos) / giga) return false;
    out = Timestamp(chr::nanoseconds(seconds * giga + nanos));
    return true;
  }
  // Negative: count from the next whole second down, so no step leaves the 64-bit range.
  const std::int64_t below = nanos - giga;  // in (-giga, 0]
  if (seconds + 1 < (INT64_MIN - below) / giga) return false;
  const std::int64_t whole = (seconds + 1) * giga;
  if (whole < INT64_MIN - below) return false;
  out = Timestamp(chr::nanoseconds(whole + below));
  return true;
}

}  // namespace wexo::sql
