#pragma once
// Small UTF-8 helpers: validity, decoding one code point, and trimming Unicode white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wexo {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point starting at text[pos]; on success advances pos past it. Returns none (and
// leaves pos) when the bytes there are not a well-formed UTF-8 sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t code_point);

// The text without Unicode white space at either end. Bytes that are not UTF-8 are kept.
std::string_view trim_whitespace(std::string_view text);

// Trims and turns an empty result into none.
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

}  // namespace wexo
