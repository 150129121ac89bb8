#pragma once
// Debug forms of values, as start-up diagnostics and error debug texts print them.

#include <string>
#include <string_view>

namespace wexo {

// The text in double quotes with \" \\ \n \r \t \0 escaped and other control characters as \u{x}.
std::string debug_quoted(std::string_view text);

}  // namespace wexo
