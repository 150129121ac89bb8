#include "server/api/slug.hpp"

#include "common/text/unicode.hpp"

namespace wexo::server::api {

namespace {
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
}  // namespace

std::string slugify(std::string_view name) {
  std::string out;
  bool separated = false;
  // Non-ASCII characters are separators and never copied, so walking bytes gives the same result
  // as walking characters.
  for (char raw : trim_whitespace(name)) {
    char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if (is_ascii_alnum(c)) {
      if (separated && !out.empty()) out.push_back('-');
      out.push_back(c);
      separated = false;
    } else {
      separated = true;
    }
    if (out.size() >= 64) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

bool is_valid_profile_slug(std::string_view slug) {
  if (slug.size() < 3 || slug.size() > 64) return false;
  if (!is_ascii_alnum(slug.front()) || slug.back() == '-') return false;
  for (std::size_t i = 0; i < slug.size(); ++i) {
    char c = slug[i];
    if (c == '-') {
      if (slug[i - 1] == '-') return false;
    } else if (!is_ascii_alnum(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace wexo::server::api
