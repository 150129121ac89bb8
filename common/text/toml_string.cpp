/*
 * Scans the bytes once to learn which quoting styles can hold the text unchanged, then writes the
 * first that fits and builds an escaped copy only when neither does.
 */
#include "common/text/toml_string.hpp"

#include <fmt/format.h>

namespace wexo {
namespace {

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

std::string toml_string(std::string_view text) {
  bool plain = true;
  bool literal_ok = true;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || is_control(c)) plain = false;
    if (c == '\'' || is_control(c)) literal_ok = false;
  }
  if (plain) return fmt::format("\"{}\"", text);
  if (literal_ok) return fmt::format("'{}'", text);
  // Reached by a text such as it's "x", which holds both kinds of quote, or one with a line break.
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          // Bytes from 0x80 up also land here, so UTF-8 sequences are copied whole.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace wexo
