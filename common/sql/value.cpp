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
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return false;
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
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
  const std::string_view zone = text.substr(i);
  if (!(zone.empty() || zone == "Z" || zone == "+00:00" || zone == "+0000" || zone == "+00")) return false;
  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  // Timestamp counts nanoseconds in 64 bits: 1677 to 2262.
  if (year < 1678 || year > 2261 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) return false;
  out = Timestamp{chr::sys_days{ymd}} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second} +
        chr::nanoseconds{nanos};
  return true;
}

}  // namespace wexo::sql
