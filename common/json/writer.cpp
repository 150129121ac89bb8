#include "common/json/writer.hpp"

#include "common/json/detail/word_scan.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace wexo::json {
namespace {

// 0: copied as is; otherwise the character after the backslash ('u' for the \u00xx form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// write_string copies runs without a byte to escape whole, found by detail::skip_plain.

// Writes into a string through a fixed block, handed over when full: the many small pieces of a
// document each cost a pointer bump instead of a string append.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(char c) {
    if (p_ == end()) flush();
    *p_++ = c;
  }
  void put(const char* s, std::size_t n) {
    if (n > static_cast<std::size_t>(end() - p_)) {
      flush();
      if (n > kSize / 2) {
        // A long run goes straight in, with room left for the next block: growing the string by
        // a few bytes right after would copy the whole run again.
        if (out_.capacity() - out_.size() < n + kSize) out_.reserve(out_.size() + n + kSize);
        out_.append(s, n);
        return;
      }
    }
    std::memcpy(p_, s, n);
    p_ += n;
  }
  // Room for up to 48 bytes written in place, then done() with where they end.
  char* room() {
    if (end() - p_ < 48) flush();
    return p_;
  }
  void done(char* written_end) { p_ = written_end; }

 private:
  static constexpr std::size_t kSize = 4096;
  char* end() { return buf_ + kSize; }
  void flush() {
    out_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }
  std::string& out_;
  char buf_[kSize];
  char* p_ = buf_;
};

// The same interface straight onto a string, for the single-item entry points.
class StringOut {
 public:
  explicit StringOut(std::string& out) : out_(out) {}
  void put(char c) { out_ += c; }
  void put(const char* s, std::size_t n) { out_.append(s, n); }
  char* room() { return buf_; }
  void done(char* written_end) { out_.append(buf_, static_cast<std::size_t>(written_end - buf_)); }

 private:
  std::string& out_;
  char buf_[48];
};

template <class Out>
void write_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* run = text.data();
  const char* p = run;
  const char* const end = text.data() + text.size();
  while (p != end) {
    p = detail::skip_plain<false>(p, end);
    const char* const stop = end - p >= 8 ? p + 8 : end;
    for (; p != stop; ++p) {
      const char escape = kEscape[static_cast<unsigned char>(*p)];
      if (escape == 0) continue;
      out.put(run, static_cast<std::size_t>(p - run));
      run = p + 1;
      if (escape == 'u') {
        const auto byte = static_cast<unsigned char>(*p);
        const char seq[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.put(seq, 6);
      } else {
        const char seq[2] = {'\\', escape};
        out.put(seq, 2);
      }
    }
  }
  out.put(run, static_cast<std::size_t>(end - run));
  out.put('"');
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `v` at `o`; returns the end.
char* write_unsigned(char* o, std::uint64_t v) {
  int n = 1;
  for (std::uint64_t rest = v;; rest /= 10000, n += 4) {
    if (rest < 10) break;
    if (rest < 100) {
      n += 1;
      break;
    }
    if (rest < 1000) {
      n += 2;
      break;
    }
    if (rest < 10000) {
      n += 3;
      break;
    }
  }
  char* p = o + n;
  while (v >= 100) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair, 2);
  }
  if (v >= 10) {
    std::memcpy(p - 2, kDigitPairs + v * 2, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return o + n;
}

char* write_signed(char* o, std::int64_t v) {
  if (v >= 0) return write_unsigned(o, static_cast<std::uint64_t>(v));
  *o++ = '-';
  return write_unsigned(o, 0 - static_cast<std::uint64_t>(v));
}

// Below 2^53 every integer is a double of its own, so the shortest digits of an integral double
// are the integer's digits without their trailing zeros, and the layout writes the integer and ".0".
constexpr double kExactIntegerLimit = 9007199254740992.0;

// Writes `value` in the layout of append_json_float at `o` (at most 32 bytes); returns the end.
char* write_float(char* o, double value) {
  auto put = [&o](std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  };
  if (!std::isfinite(value)) {
    put("null");
    return o;
  }
  if (value == 0.0) {
    put(std::signbit(value) ? "-0.0" : "0.0");
    return o;
  }
  if (std::fabs(value) < kExactIntegerLimit && value == std::trunc(value)) {
    o = write_signed(o, static_cast<std::int64_t>(value));
    put(".0");
    return o;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx
  char sci[40];
  const char* const end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;  // scientific exponent: value = d1.d2..dn x 10^exponent
  if (p != end) {
    ++p;  // 'e'
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  const int k = exponent - (n - 1);
  const int kk = n + k;
  auto put_digits = [&o](const char* from, int count) {
    std::memcpy(o, from, static_cast<std::size_t>(count));
    o += count;
  };
  if (k >= 0 && kk <= 16) {
    put_digits(digits, n);
    std::memset(o, '0', static_cast<std::size_t>(k));
    o += k;
    put(".0");
  } else if (kk > 0 && kk <= 16) {
    put_digits(digits, kk);
    *o++ = '.';
    put_digits(digits + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    put("0.");
    std::memset(o, '0', static_cast<std::size_t>(-kk));
    o += -kk;
    put_digits(digits, n);
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      put_digits(digits + 1, n - 1);
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return o;
}

template <class J>
void append_value(Sink& out, const J& value) {
  switch (value.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
    case J::value_t::binary: out.put("null", 4); return;
    case J::value_t::boolean:
      if (*value.template get_ptr<const typename J::boolean_t*>()) {
        out.put("true", 4);
      } else {
        out.put("false", 5);
      }
      return;
    case J::value_t::number_unsigned:
      out.done(write_unsigned(out.room(), *value.template get_ptr<const typename J::number_unsigned_t*>()));
      return;
    case J::value_t::number_integer:
      out.done(write_signed(out.room(), *value.template get_ptr<const typename J::number_integer_t*>()));
      return;
    case J::value_t::number_float:
      out.done(write_float(out.room(), *value.template get_ptr<const typename J::number_float_t*>()));
      return;
    case J::value_t::string: write_string(out, *value.template get_ptr<const typename J::string_t*>()); return;
    case J::value_t::array: {
      out.put('[');
      bool first = true;
      for (const auto& element : *value.template get_ptr<const typename J::array_t*>()) {
        if (!first) out.put(',');
        first = false;
        append_value(out, element);
      }
      out.put(']');
      return;
    }
    case J::value_t::object: {
      out.put('{');
      bool first = true;
      for (const auto& [key, member] : *value.template get_ptr<const typename J::object_t*>()) {
        if (!first) out.put(',');
        first = false;
        write_string(out, key);
        out.put(':');
        append_value(out, member);
      }
      out.put('}');
      return;
    }
  }
}

template <class J>
void append_document(std::string& out, const J& value) {
  Sink sink(out);
  append_value(sink, value);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  StringOut sink(out);
  write_string(sink, text);
}

void append_json_float(std::string& out, double value) {
  StringOut sink(out);
  sink.done(write_float(sink.room(), value));
}

std::string format_json_float(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

void append_json(std::string& out, const Json& value) { append_document(out, value); }
void append_json(std::string& out, const OrderedJson& value) { append_document(out, value); }

void append_json(std::string& out, const Json& value, std::size_t size_hint) {
  out.reserve(out.size() + size_hint);
  append_document(out, value);
}

std::string write_json(const Json& value, std::size_t size_hint) {
  std::string out;
  append_json(out, value, size_hint);
  return out;
}

std::string write_json(const Json& value) {
  std::string out;
  append_document(out, value);
  return out;
}

std::string write_json(const OrderedJson& value) {
  std::string out;
  append_document(out, value);
  return out;
}

}  // namespace wexo::json
