#include "common/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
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

template <class J>
void append_value(std::string& out, const J& value) {
  switch (value.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
    case J::value_t::binary:
      out += "null";
      return;
    case J::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.template get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case J::value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case J::value_t::number_float:
      append_json_float(out, value.template get<double>());
      return;
    case J::value_t::string:
      append_json_string(out, value.template get_ref<const typename J::string_t&>());
      return;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.template get_ref<const typename J::array_t&>()) {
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
      for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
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
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* const end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exponent = 0;  // scientific exponent: value = d1.d2..dn x 10^exponent
  if (p != end) {
    ++p;  // 'e'
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    std::from_chars(p, end, exponent);
    if (negative) exponent = -exponent;
  }
  const int k = exponent - (n - 1);
  const int kk = n + k;
  if (k >= 0 && kk <= 16) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, n);
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

std::string format_json_float(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

void append_json(std::string& out, const Json& value) { append_value(out, value); }
void append_json(std::string& out, const OrderedJson& value) { append_value(out, value); }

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
