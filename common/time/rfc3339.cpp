/*
 * Converts between microsecond instants and their text forms. The three writers share one path:
 * break_down splits the instant into date, time of day and microseconds, date_time writes the part
 * up to the seconds, and each writer adds its own fraction and offset. The reader runs the other
 * way: a Scanner consumes the text strictly in order, then the fields are range-checked and folded
 * into one microsecond count. Both directions rely on civil_date for the calendar.
 */
#include "common/time/rfc3339.hpp"

#include <cstdint>
#include <string>

#include "common/time/civil_date.hpp"

namespace wexo {
namespace {

using namespace std::chrono;

// Date and time of day of an instant in UTC, plus the microseconds of its second.
struct Broken {
  CivilDate date;
  hh_mm_ss<seconds> time;
  // 0 to 999,999 before 1970 too, since floor_div leaves no negative remainder.
  std::int64_t micros;
};

// Integer floor division: std::chrono::floor overflows near Timestamp::min().
std::int64_t floor_div(std::int64_t a, std::int64_t b, std::int64_t& remainder) {
  std::int64_t q = a / b;
  remainder = a % b;
  if (remainder < 0) {
    remainder += b;
    --q;
  }
  return q;
}

Broken break_down(Timestamp at) {
  std::int64_t micros = 0;
  std::int64_t second_of_day = 0;
  std::int64_t all_seconds = floor_div(at.time_since_epoch().count(), 1'000'000, micros);
  std::int64_t day = floor_div(all_seconds, 86'400, second_of_day);
  return {civil_from_days(day), hh_mm_ss<seconds>(seconds(second_of_day)), micros};
}

// Writes `value` as exactly `width` decimal digits at `out` (value < 10^width).
void put_digits(char* out, std::int64_t value, int width) {
  // Fills from the right, so short values get leading zeros. A negative value would give
  // characters that are not digits.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The year in at least four digits: 0001, 2026, 10000, and -0044 before the year 0.
void append_year(std::string& out, std::int64_t year) {
  if (year < 0) out.push_back('-');
  std::int64_t magnitude = year < 0 ? -year : year;
  int width = 4;
  for (std::int64_t limit = 10'000; magnitude >= limit; limit *= 10) ++width;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(width));
  put_digits(out.data() + at, magnitude, width);
}

// "YYYY-MM-DDTHH:MM:SS", with room for what follows it.
std::string date_time(const Broken& b) {
  std::string out;
  out.reserve(40);
  append_year(out, b.date.year);
  const std::size_t at = out.size();
  // The template is overwritten in place. Offsets count from the end of the year, so they hold for
  // years of any width: month at 1, day at 4, hours at 7.
  out += "-00-00T00:00:00";
  put_digits(out.data() + at + 1, b.date.month, 2);
  put_digits(out.data() + at + 4, b.date.day, 2);
  put_digits(out.data() + at + 7, b.time.hours().count(), 2);
  put_digits(out.data() + at + 10, b.time.minutes().count(), 2);
  put_digits(out.data() + at + 13, b.time.seconds().count(), 2);
  return out;
}

// Appends "." and the first `digits` of the six digits of `micros`.
void append_fraction(std::string& out, std::int64_t micros, int digits) {
  char six[6];
  put_digits(six, micros, 6);
  out.push_back('.');
  // Cuts without rounding: 120,999 with three digits gives ".120".
  out.append(six, static_cast<std::size_t>(digits));
}

// Appends "", ".120" or ".000250": the fewer of 3 or 6 digits that are exact.
void append_shortest_fraction(std::string& out, std::int64_t micros) {
  if (micros == 0) return;
  append_fraction(out, micros, micros % 1'000 == 0 ? 3 : 6);
}

constexpr std::string_view premature_end = "premature end of input";
constexpr std::string_view invalid_characters = "input contains invalid characters";
constexpr std::string_view trailing_input = "trailing input";
constexpr std::string_view out_of_range = "input is out of range";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A left-to-right reader over the text; every step names the first fault it meets.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::string_view rest() const { return text_.substr(pos_); }
  // Skip only what has been seen to be there: at_end() tests for equality, so a position past the
  // end would not count as the end.
  void skip(std::size_t n) { pos_ += n; }
  void skip_spaces() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }
  // Where the next expected thing is missing: the end, or something else.
  Unexpected<std::string> fault() const {
    return unexpected(std::string(at_end() ? premature_end : invalid_characters));
  }

  Result<int, std::string> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      // "2026-1" therefore fails with the premature end, but "2026-1-" with invalid characters, as
      // the '-' stands where a digit is due.
      if (at_end() || !is_digit(text_[pos_])) return fault();
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  Result<void, std::string> literal(char c) {
    if (at_end() || text_[pos_] != c) return fault();
    ++pos_;
    return {};
  }

  // ".ddd..." if present: microseconds, ignoring digits past the sixth.
  Result<std::int64_t, std::string> fraction() {
    if (at_end() || text_[pos_] != '.') return std::int64_t{0};
    ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return fault();
    std::int64_t micros = 0;
    int count = 0;
    for (; !at_end() && is_digit(text_[pos_]); ++pos_, ++count) {
      if (count < 6) micros = micros * 10 + (text_[pos_] - '0');
    }
    // Scales a short fraction up to microseconds: ".12" reads as 12 after two digits and becomes
    // 120,000.
    for (; count < 6; ++count) micros *= 10;
    return micros;
  }

  // The offset east of UTC in minutes.
  Result<int, std::string> offset() {
    if (at_end()) return fault();
    std::string_view r = rest();
    if (lower(r[0]) == 'z') {
      skip(1);
      return 0;
    }
    if (r.size() >= 3 && lower(r[0]) == 'u' && lower(r[1]) == 't' && lower(r[2]) == 'c') {
      skip(3);
      return 0;
    }
    // Kept apart from the hours, so that "-00:30" gives -30 and does not lose its sign to a zero
    // hour.
    int sign = 0;
    constexpr std::string_view minus_sign = "\xE2\x88\x92";  // U+2212
    if (r[0] == '+') {
      sign = 1;
      skip(1);
    } else if (r[0] == '-') {
      sign = -1;
      skip(1);
    } else if (r.starts_with(minus_sign)) {
      sign = -1;
      skip(minus_sign.size());
    } else {
      return fault();
    }
    WEXO_TRY(int hours, digits(2));
    if (!at_end() && text_[pos_] == ':') {
      ++pos_;
    } else {
      skip_spaces();
    }
    WEXO_TRY(int minutes, digits(2));
    // Checked once both numbers are read, so a malformed minute is reported ahead of an hour that
    // is too large.
    if (hours > 23 || minutes > 59) return unexpected(std::string(out_of_range));
    return sign * (hours * 60 + minutes);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string format_rfc3339(Timestamp at) {
  Broken b = break_down(at);
  std::string out = date_time(b);
  append_shortest_fraction(out, b.micros);
  out.push_back('Z');
  return out;
}

std::string format_rfc3339_offset(Timestamp at) {
  Broken b = break_down(at);
  std::string out = date_time(b);
  append_shortest_fraction(out, b.micros);
  out += "+00:00";
  return out;
}

std::string format_sqlite_time(Timestamp at) {
  Broken b = break_down(at);
  std::string out = date_time(b);
  // Written even when zero: '.' sorts before 'Z', so a bare "05Z" would sort after the later
  // "05.120Z".
  append_fraction(out, b.micros, 3);
  out.push_back('Z');
  return out;
}

Result<Timestamp, std::string> parse_rfc3339_lenient(std::string_view text) {
  Scanner in(text);
  WEXO_TRY(int y, in.digits(4));
  WEXO_CHECK(in.literal('-'));
  WEXO_TRY(int mo, in.digits(2));
  WEXO_CHECK(in.literal('-'));
  WEXO_TRY(int d, in.digits(2));
  // Has to come before rest()[0], which must not index an empty view.
  if (in.at_end()) return in.fault();
  char separator = in.rest()[0];
  if (separator != 'T' && separator != 't' && separator != ' ') return in.fault();
  in.skip(1);
  WEXO_TRY(int h, in.digits(2));
  WEXO_CHECK(in.literal(':'));
  WEXO_TRY(int mi, in.digits(2));
  WEXO_CHECK(in.literal(':'));
  WEXO_TRY(int s, in.digits(2));
  WEXO_TRY(std::int64_t micros, in.fraction());
  in.skip_spaces();
  WEXO_TRY(int offset_minutes, in.offset());
  in.skip_spaces();
  if (!in.at_end()) return unexpected(std::string(trailing_input));

  const CivilDate date{y, static_cast<unsigned>(mo), static_cast<unsigned>(d)};
  // Ranges are judged after the whole text is scanned, so a bad month followed by stray text
  // reports the trailing input. Second 60 is accepted with any hour and minute.
  if (!valid_civil_date(date) || h > 23 || mi > 59 || s > 60) return unexpected(std::string(out_of_range));
  // Four-digit years keep the microsecond count far inside 64 bits.
  const std::int64_t total_seconds =
      days_from_civil(date) * 86'400 + h * 3'600 + mi * 60 + s - std::int64_t{offset_minutes} * 60;
  // The offset was subtracted because it lies east of UTC: 1970-01-01T01:00:00.5+01:00 gives 3,600
  // - 3,600 = 0 seconds, then 500,000 microseconds. The fraction is added before 1970 as well:
  // 1969-12-31T23:59:59.5Z is -1,000,000 + 500,000.
  return Timestamp(microseconds(total_seconds * 1'000'000 + micros));
}

}  // namespace wexo
