#pragma once
// The slug rule of stored Apps, profiles and endpoints, and the slug candidate made from a name. The
// routes check and derive slugs with these (server/api/slug.hpp); the profile writes use them for
// the profiles made for discovered agents.

#include <string>
#include <string_view>

namespace wexo::server::db {

// 3 to 64 characters from a-z, 0-9 and "-"; first a letter or digit, last not "-", no "--".
bool is_valid_profile_slug(std::string_view slug);

// The slug candidate of a name, possibly empty: trimmed (Unicode white space), ASCII letters
// lower-cased, runs of anything but ASCII letters and digits turned into one "-" (none at either
// end). The walk stops once 64 characters are written, so the result can hold 65 (a "-" and the
// character after it are written together): callers check the result against the slug rule.
std::string slugify(std::string_view name);

}  // namespace wexo::server::db
