#pragma once
// The one cleaning every text from the Server, a provider or the operating system goes through
// before the gateway prints, reports or sends it on.

#include <cstddef>
#include <string>
#include <string_view>

namespace wexo::gateway {

inline constexpr std::size_t MAX_DISPLAY_TEXT_CHARS = 512;

// At most the first 512 characters; every control character (U+0000-U+001F except the line feed,
// U+007F-U+009F) replaced by a space; "unknown error" when the result is empty or only white space.
// Not trimmed otherwise. A byte that is not UTF-8 counts as one character and becomes U+FFFD.
std::string sanitize_display_text(std::string_view text);

}  // namespace wexo::gateway
