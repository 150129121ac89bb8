#pragma once
// Comparison of secrets (keys, tokens, MAC tags) whose duration does not depend on the contents.

#include <string_view>

#include "common/bytes.hpp"

namespace wexo::crypto {

// True when both have the same length and the same bytes. Inputs of different lengths are unequal at
// once (the length of a secret is not hidden); for equal lengths every byte pair is compared, so the
// time taken does not reveal where the first difference lies.
bool constant_time_equals(ByteView a, ByteView b) noexcept;
// The same for texts (tokens, keys, credentials), compared as their bytes.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept;

}  // namespace wexo::crypto
