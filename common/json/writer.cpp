#include "common/json/writer.hpp"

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

template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Below 2^53 every integer is a double of its own, so the shortest digits of an integral double
// are the integer's digits without their trailing zeros, and the layout writes the integer and ".0".
constexpr double kExactIntegerLimit = 9007199254740992.0;

template <class J>
void append_value(std::string& out, const J& value) {
  switch (value.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
    case J::value_t::binary:
      out += "null";
      return;
    case J::value_t::boolean:
      if (*value.template get_ptr<const typename J::boolean_t*>()) {
        out += "true";
      } else {
        out += "false";
      }
      return;
    case J::value_t::number_unsigned:
      append_integer(out, *value.template get_ptr<const typename J::number_unsigned_t*>());
      return;
    case J::value_t::number_integer:
      append_integer(out, *value.template get_ptr<const typename J::number_integer_t*>());
      return;
    case J::value_t::number_float:
      append_json_float(out, *value.template get_ptr<const typename J::number_float_t*>());
      return;
    case J::value_t::string:
      append_json_string(out, *value.template get_ptr<const typename J::string_t*>());
      return;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : *value.template get_ptr<const typename J::array_t*>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case J::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : *value.template get_ptr<const typename J::object_t*>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const char escape = kEscape[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out.append(run, p);
    run = p + 1;
    if (escape == 'u') {
      const auto byte = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', escape};
      out.append(seq, 2);
    }
  }
  out.append(run, end);
  out += '"';
}

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char text[48];
  char* o = text;
  if (std::fabs(value) < kExactIntegerLimit && value == std::trunc(value)) {
    o = std::to_chars(o, text + sizeof text, static_cast<std::int64_t>(value)).ptr;
    *o++ = '.';
    *o++ = '0';
    out.append(text, static_cast<std::size_t>(o - text));
    return;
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
  auto put = [&o](const char* from, int count) {
    std::memcpy(o, from, static_cast<std::size_t>(count));
    o += count;
  };
  if (k >= 0 && kk <= 16) {
    put(digits, n);
    std::memset(o, '0', static_cast<std::size_t>(k));
    o += k;
    *o++ = '.';
    *o++ = '0';
  } else if (kk > 0 && kk <= 16) {
    put(digits, kk);
    *o++ = '.';
    put(digits + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-kk));
    o += -kk;
    put(digits, n);
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      put(digits + 1, n - 1);
    }
    *o++ = 'e';
    o = std::to_chars(o, text + sizeof text, kk - 1).ptr;
  }
  out.append(text, static_cast<std::size_t>(o - text));
}

std::string format_json_float(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

void append_json(std::string& out, const Json& value) { append_value(out, value); }
void append_json(std::string& out, const OrderedJson& value) { append_value(out, value); }

void append_json(std::string& out, const Json& value, std::size_t size_hint) {
  out.reserve(out.size() + size_hint);
  append_value(out, value);
}

std::string write_json(const Json& value, std::size_t size_hint) {
  std::string out;
  append_json(out, value, size_hint);
  return out;
}

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string write_json(const OrderedJson& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace wexo::json
