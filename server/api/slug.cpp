#include "server/api/slug.hpp"

namespace wexo::server::api {

namespace {
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
}  // namespace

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
