#pragma once
// Quoting a text for a message: between double quotation marks, with '"' and '\' escaped by a
// backslash, \t \r \n \0 as such, other control and invisible format characters as \u{hex}, and
// bytes that are not UTF-8 as \x{hex}. "" for the empty text.

#include <string>
#include <string_view>

namespace wexo {

std::string debug_quote(std::string_view text);

}  // namespace wexo
