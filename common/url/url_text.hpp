#pragma once
// Internal to common/url: the character rules of URL texts (scheme names, percent-encoding of each
// part, path normalisation).

#include <optional>
#include <string>
#include <string_view>

namespace wexo::url_detail {

// The part of a URL a text is encoded for; each allows a different set of characters raw.
enum class UrlPart { userinfo, path_segment, opaque_path, query, fragment, opaque_host };

// `text` without leading and trailing C0 control characters and spaces.
std::string_view trim_controls_and_spaces(std::string_view text) noexcept;
bool has_tab_or_line_break(std::string_view text) noexcept;

// The scheme of `text` as written (before the first ":"), when `text` starts with a valid scheme name:
// an ASCII letter, then letters, digits, "+", "-" or ".".
std::optional<std::string_view> leading_scheme(std::string_view text) noexcept;
bool is_valid_scheme(std::string_view scheme) noexcept;
std::string to_lower_ascii(std::string_view text);

// Percent-encodes every byte RFC 3986 does not allow raw in `part`; a valid "%XX" stays as written,
// any other "%" becomes "%25".
std::string percent_encode(std::string_view text, UrlPart part);

// A hierarchical path ("" or starting with "/") with its segments encoded and its dot segments
// (also "%2e" forms) resolved; never empty for special schemes.
std::string normalize_path(std::string_view path, bool special);

// `text` with every "\" before the first "?" or "#" read as "/" (special schemes).
std::string backslashes_as_slashes(std::string_view text);

}  // namespace wexo::url_detail
