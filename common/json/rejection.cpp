/*
 * Decides whether a request is declared as JSON and turns reading failures into a status and text.
 * read_json_body checks the content type before it parses, so a wrong type is reported even when
 * the body is malformed too. The checks on the header value work on views into it and copy
 * nothing.
 */
#include "common/json/rejection.hpp"

#include <algorithm>
#include <cctype>

namespace wexo::json {
namespace {

bool is_token_char(char c) {
  // std::isalnum requires a value representable as unsigned char, hence the cast.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// name=value with a token or quoted-string value.
bool is_parameter(std::string_view p) {
  const auto eq = p.find('=');
  if (eq == std::string_view::npos || !is_token(p.substr(0, eq))) return false;
  const std::string_view value = p.substr(eq + 1);
  // The size test keeps a lone quote from serving as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return true;
  return is_token(value);
}

}  // namespace

bool is_json_content_type(std::string_view header_value) {
  // Readable text only: visible ASCII, space and tab.
  for (char c : header_value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u >= 0x7f) return false;
  }
  std::string_view rest = header_value;
  const auto semicolon = rest.find(';');
  // Without a semicolon the position is npos, and substr takes the whole value.
  const std::string_view essence = trim(rest.substr(0, semicolon));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  // A second slash is refused here, since "/" is not a token character and would end up in the
  // subtype.
  if (!is_token(type) || !is_token(subtype)) return false;
  if (semicolon != std::string_view::npos) {
    std::string_view params = rest.substr(semicolon + 1);
    while (!params.empty()) {
      const auto next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      // Empty pieces are allowed, so "application/json;" passes, while "application/json; charset"
      // fails for want of "=".
      if (!param.empty() && !is_parameter(param)) return false;
      if (next == std::string_view::npos) break;
      params.remove_prefix(next + 1);
    }
  }
  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  // Only the part after the last plus counts: "application/a+b+json" is accepted,
  // "application/json+xml" is not.
  const auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && iequals(subtype.substr(plus + 1), "json");
}

Rejection content_type_rejection() { return {415, "Expected request with `Content-Type: application/json`"}; }

Rejection body_too_large_rejection() { return {413, "Failed to buffer the request body: length limit exceeded"}; }

Rejection body_unreadable_rejection(std::string_view cause) {
  return {400, "Failed to buffer the request body: " + std::string(cause)};
}

Rejection json_body_rejection(const JsonError& error) {
  // Text that is not well-formed JSON answers 400; well-formed JSON that does not fit the target
  // type answers 422.
  if (error.is_syntax()) return {400, "Failed to parse the request body as JSON: " + error.detail()};
  return {422, "Failed to deserialize the JSON body into the target type: " + error.detail()};
}

Rejection query_rejection(const JsonError& error) {
  // Works on a copy because the caller's error is const; zeroing line and column keeps the
  // position out of the text.
  JsonError without_position = error;
  without_position.line = 0;
  without_position.column = 0;
  return {400, "Failed to deserialize query string: " + without_position.detail()};
}

// A missing header gets the same 415 as a wrong one, and the body is then left unread.
Result<Json, Rejection> read_json_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) return unexpected(content_type_rejection());
  auto value = read_json(body);
  if (!value) return unexpected(json_body_rejection(value.error()));
  return std::move(value).value();
}

}  // namespace wexo::json
