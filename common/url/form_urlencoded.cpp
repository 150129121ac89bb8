/*
 * Both public functions pass text byte by byte through one shared encoder that appends to the
 * caller's string, so names and values are escaped alike and the separators stay raw between them.
 */
#include "common/url/form_urlencoded.hpp"

namespace wexo {
namespace {

bool stays_raw(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    if (stays_raw(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // A plain char may be negative, and the shift would then give an index outside kHex. As
      // unsigned, byte 0xE9 picks entries 14 and 9: "%E9".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_encoded(out, text);
  return out;
}

std::string form_urlencode_pairs(std::span<const FormPair> pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    append_encoded(out, pairs[i].name);
    out.push_back('=');
    append_encoded(out, pairs[i].value);
  }
  return out;
}

}  // namespace wexo
