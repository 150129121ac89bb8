#pragma once
// Slugs: the candidate made from a display name, and the profile slug rule.

#include <string>
#include <string_view>

namespace wexo::server::api {

// The slug candidate of a name, possibly empty: trimmed, ASCII letters lower-cased, every run of
// other characters (non-ASCII included) turned into one "-" between kept characters, trailing "-"
// removed. Stops once 64 characters are out, so it may hold 65 ("-" and a character go together).
std::string slugify(std::string_view name);

// 3 to 64 characters from a-z, 0-9 and "-"; first a letter or digit, last not "-", no "--".
bool is_valid_profile_slug(std::string_view slug);

}  // namespace wexo::server::api
