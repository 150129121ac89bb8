#pragma once
// Writing a text as a TOML string value.

#include <string>
#include <string_view>

namespace wexo {

// A basic string "..." when the text needs no escape (no '"', '\', line break or control character
// other than tab); else a literal string '...' when the text has no "'" and no control character
// other than tab; else a basic string with escapes. Every form reads back as the same text.
std::string toml_string(std::string_view text);

}  // namespace wexo
