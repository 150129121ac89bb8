#include "common/sql/value.hpp"

#include "common/time/civil_date.hpp"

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

std::string text_without_nul(std::string text) {
  std::size_t at = text.find('\0');
  if (at == std::string::npos) return text;
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find('\0', from)) {
    out.append(text, from, at - from);
    out += kReplacement;
    from = at + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string json_text_without_nul(std::string json_text) {
  static constexpr std::string_view kNulEscape = "\\u0000";
  for (std::size_t at = json_text.find(kNulEscape); at != std::string::npos; at = json_text.find(kNulEscape, at + 1)) {
    // An escape when the backslash ends an odd run of them: "\\u0000" is a backslash, then "u0000".
    std::size_t run = 1;
    while (run <= at && json_text[at - run] == '\\') ++run;
    if (run % 2 == 1) json_text.replace(at + 2, 4, "fffd");
  }
  return json_text;
}

bool parse_sqlite_timestamp(std::string_view whole, Timestamp& out) {
  // The year: four digits, or up to six for the instants past 9999 that this system writes.
  std::size_t year_digits = 0;
  while (year_digits < whole.size() && year_digits < 7 && whole[year_digits] >= '0' && whole[year_digits] <= '9') {
    ++year_digits;
  }
  if (year_digits < 4 || year_digits > 6) return false;
  std::int64_t year = 0;
  for (std::size_t i = 0; i < year_digits; ++i) year = year * 10 + (whole[i] - '0');
  // The rest, positioned as after a four-digit year.
  const std::string_view text = whole.substr(year_digits - 4);
  int month, day, hour, minute, second = 0;
  if (text.size() < 16 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute)) {
    return false;
  }
  std::size_t i = 16;
  std::int64_t micros = 0;
  if (i < text.size() && text[i] == ':') {
    if (!digits(text, 17, 2, second)) return false;
    i = 19;
    if (i < text.size() && text[i] == '.') {
      ++i;
      std::int64_t scale = 100000;
      const std::size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        micros += (text[i] - '0') * scale;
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
    const bool hours_only = zone.size() == 3;
    const bool with_minutes = (zone.size() == 5 && digits(zone, 3, 2, off_m)) ||
                              (zone.size() == 6 && zone[3] == ':' && digits(zone, 4, 2, off_m));
    if (!hours_only && !with_minutes) return false;
    if (off_h > 23 || off_m > 59) return false;
    offset_minutes = (off_h * 60 + off_m) * (zone[0] == '-' ? -1 : 1);
  }
  const CivilDate date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  if (!valid_civil_date(date) || hour > 23 || minute > 59 || second > 59) return false;
  // Seconds fit easily for six-digit years; the microsecond count ends in the year 294247.
  const std::int64_t seconds =
      days_from_civil(date) * 86'400 + hour * 3'600 + minute * 60 + second - std::int64_t{offset_minutes} * 60;
  if (seconds > (INT64_MAX - micros) / 1'000'000) return false;
  out = Timestamp(chr::microseconds(seconds * 1'000'000 + micros));
  return true;
}

}  // namespace wexo::sql
