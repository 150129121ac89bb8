#pragma once
// The profile slug rule. The candidate made from a display name is `slugify` (text_routines.hpp).

#include <string_view>

namespace wexo::server::api {

// 3 to 64 characters from a-z, 0-9 and "-"; first a letter or digit, last not "-", no "--".
bool is_valid_profile_slug(std::string_view slug);

}  // namespace wexo::server::api
