#pragma once
// Whether a text is free of control characters, as secrets and credentials must be.

#include <cstddef>
#include <string_view>

namespace wexo {

// True when the text is UTF-8 and holds no control character: nothing below U+0020, nothing from
// U+007F to U+009F. Spaces and every other character, non-ASCII letters included, pass.
bool is_free_of_control_characters(std::string_view text);

// True when the text is `min_bytes` to `max_bytes` bytes long (UTF-8 bytes, not characters) and
// free of control characters: the rule of keys, tokens and credentials given in settings.
bool is_printable_text(std::string_view text, std::size_t min_bytes, std::size_t max_bytes);

}  // namespace wexo
