#include "common/net/http_headers.hpp"

#include <algorithm>
#include <array>

namespace wexo::net {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters of an RFC 9110 token, as a table: every header of every answer is checked.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_token_char(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // Bytes that are the same need no folding: most of a name looked up is written as it is sent.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return x == y || lower(x) == lower(y); });
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

bool is_valid_header_value(std::string_view value) {
  // One comparison for most bytes: CR, LF and NUL are all at or below CR.
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= '\r' && (u == '\r' || u == '\n' || u == '\0');
  });
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equals_ignore_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_) {
    if (equals_ignore_case(key, name)) values.emplace_back(value);
  }
  return values;
}

void HttpHeaders::set(std::string name, std::string value) {
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::size_t HttpHeaders::remove(std::string_view name) {
  return std::erase_if(fields_, [&](const Field& field) { return equals_ignore_case(field.first, name); });
}

const HttpHeaders::Field* HttpHeaders::first_invalid() const {
  for (const auto& field : fields_) {
    if (!is_valid_header_name(field.first) || !is_valid_header_value(field.second)) return &field;
  }
  return nullptr;
}

}  // namespace wexo::net
