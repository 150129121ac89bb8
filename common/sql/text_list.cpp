#include "common/sql/text_list.hpp"

#include <fmt/format.h>

#include "common/sql/sql_type.hpp"

namespace wexo::sql {

std::string text_list_to_json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : items[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

namespace {

SqlError not_a_list() { return SqlError::make(ErrorKind::decode, "expected a JSON array of strings"); }

void skip_space(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
}

bool read_hex4(std::string_view text, std::size_t& i, unsigned& out) {
  if (i + 4 > text.size()) return false;
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = text[i++];
    out <<= 4;
    if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  return true;
}

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool read_string(std::string_view text, std::size_t& i, std::string& out) {
  if (i >= text.size() || text[i] != '"') return false;
  ++i;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= text.size()) return false;
    const char e = text[i++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp;
        if (!read_hex4(text, i, cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
          unsigned low;
          if (i + 2 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
          i += 2;
          if (!read_hex4(text, i, low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          return false;
        }
        append_utf8(out, cp);
        break;
      }
      default: return false;
    }
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>, SqlError> text_list_from_json(std::string_view text) {
  std::vector<std::string> items;
  std::size_t i = 0;
  skip_space(text, i);
  if (i >= text.size() || text[i] != '[') return unexpected(not_a_list());
  ++i;
  skip_space(text, i);
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skip_space(text, i);
      std::string item;
      if (!read_string(text, i, item)) return unexpected(not_a_list());
      items.push_back(std::move(item));
      skip_space(text, i);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == ']') {
        ++i;
        break;
      }
      return unexpected(not_a_list());
    }
  }
  skip_space(text, i);
  if (i != text.size()) return unexpected(not_a_list());
  return items;
}

Result<std::vector<std::string>, SqlError> SqlType<std::vector<std::string>>::from_cell(const Cell& c) {
  if (c.dialect == Dialect::postgres) return read_pg_text_list(c);
  if (c.null) return unexpected(decode_error(c, "a list of texts"));
  WEXO_TRY(std::string text, read_json_text(c));
  return text_list_from_json(text);
}

}  // namespace wexo::sql
