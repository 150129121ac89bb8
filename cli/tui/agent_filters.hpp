#pragma once
// The text match of the terminal UI's searches: only ASCII letters are compared without case.

#include <string_view>

namespace wexo::tui {

// True when `lowered_search` occurs in `field` with only A-Z lowered (other bytes, non-ASCII UTF-8
// included, compared as stored); an empty search occurs everywhere. Allocates nothing.
bool ascii_folded_contains(std::string_view field, std::string_view lowered_search);

}  // namespace wexo::tui
