/*
 * Validates a media type by moving a view over the text from left to right, changing nothing. The
 * part before the first semicolon is split at its slash and both halves are tested as header
 * names; after that each loop turn consumes one parameter. Bare values get the same test, while
 * quoted ones are scanned separately because they may contain semicolons.
 */
#include "runtime/providers/media_type.hpp"

#include "common/net/http_headers.hpp"

namespace wexo::runtime {
namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes one quoted string off the front of `s` (which starts with '"'); false when it is not closed
// or holds a byte a quoted string may not hold.
bool take_quoted(std::string_view& s) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the test
    // for control characters would refuse them.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last byte has nothing to escape, so the string counts as unclosed.
      if (++i == s.size()) return false;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return false;
}

}  // namespace

Result<void, std::string> check_media_type(std::string_view text) {
  const auto semicolon = text.find(';');
  // Without a semicolon the length is npos, which makes substr take the whole text.
  const std::string_view essence = trim_ows(text.substr(0, semicolon));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos)
    return unexpected(std::string("the media type has no \"/\" between type and subtype"));
  if (!net::is_valid_header_name(essence.substr(0, slash)))
    return unexpected(std::string("the media type has an invalid type"));
  if (!net::is_valid_header_name(essence.substr(slash + 1)))
    return unexpected(std::string("the media type has an invalid subtype"));
  if (semicolon == std::string_view::npos) return {};
  std::string_view rest = text.substr(semicolon);
  // Each turn starts with rest at a ';', which is what makes the blind remove_prefix(1) correct.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    rest = trim_ows(rest);
    if (rest.empty()) break;  // a trailing ';'
    // The search may run past the next ';', but then the name test fails: for "a; b=1" the name
    // would be "a; b".
    const auto equals = rest.find('=');
    if (equals == std::string_view::npos || !net::is_valid_header_name(rest.substr(0, equals))) {
      return unexpected(std::string("the media type has an invalid parameter"));
    }
    rest.remove_prefix(equals + 1);
    if (rest.starts_with('"')) {
      if (!take_quoted(rest)) return unexpected(std::string("the media type has an invalid quoted parameter value"));
    } else {
      const auto end = rest.find(';');
      const std::string_view value = trim_ows(rest.substr(0, end));
      if (!net::is_valid_header_name(value))
        return unexpected(std::string("the media type has an invalid parameter value"));
      // Stops at the next ';' rather than after it, as the next turn removes it.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      continue;
    }
    rest = trim_ows(rest);
    if (!rest.empty() && rest.front() != ';') return unexpected(std::string("the media type has an invalid parameter"));
  }
  return {};
}

}  // namespace wexo::runtime
