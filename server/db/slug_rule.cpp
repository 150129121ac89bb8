/*
 * Checks slugs and makes candidates from names, byte by byte and for ASCII only, whatever the
 * locale. A candidate can still fail the check: "A!" gives "a", which is too short.
 */
#include "server/db/slug_rule.hpp"

#include "common/text/unicode.hpp"

namespace wexo::server::db {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_ascii_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::size_t kSlugWalkLimit = 64;

}  // namespace

bool is_valid_profile_slug(std::string_view slug) {
  if (slug.size() < 3 || slug.size() > 64) return false;
  if (!is_lower_alnum(slug.front()) || slug.back() == '-') return false;
  for (std::size_t i = 0; i < slug.size(); ++i) {
    char c = slug[i];
    if (c == '-') {
      // The first character was found to be a letter or digit above, so i is at least 1 here.
      if (slug[i - 1] == '-') return false;
    } else if (!is_lower_alnum(c)) {
      return false;
    }
  }
  return true;
}

std::string slugify(std::string_view name) {
  std::string out;
  bool separated = false;
  // Every byte of a non-ASCII character is a separator, so walking bytes equals walking characters.
  for (char c : trim_whitespace(name)) {
    if (is_ascii_alnum(c)) {
      // The "-" is held back until another letter or digit follows: "Foo & Bar!" gives "foo-bar",
      // with nothing for the "!".
      if (separated && !out.empty()) out += '-';
      out += ascii_lower(c);
      separated = false;
    } else {
      separated = true;
    }
    if (out.size() >= kSlugWalkLimit) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace wexo::server::db
