/*
 * Cleans, filters and encodes text, gathers strings from JSON arrays, and steps through catalog
 * tools one call at a time, with the position kept in the walk object.
 */
#include "server/api/text_routines.hpp"

#include "common/encoding/hex.hpp"
#include "common/text/unicode.hpp"

namespace wexo::server::api {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void push_sanitized_chars(std::string_view text, std::size_t count, std::string& out) {
  std::size_t pos = 0;
  // Counts characters, not bytes: with count 2, "éab" gives "éa", which is three bytes.
  for (std::size_t written = 0; written < count && pos < text.size(); ++written) {
    auto code_point = decode_utf8(text, pos);
    if (!code_point) {
      // Stepping one byte past the malformed one keeps the loop moving and lets decoding resume at
      // the next byte.
      ++pos;
      code_point = U'\uFFFD';
    }
    const bool control = *code_point <= 0x1F || (*code_point >= 0x7F && *code_point <= 0x9F);
    if (control) {
      out += ' ';
    } else {
      append_utf8(out, *code_point);
    }
  }
}

TextSet collect_trimmed_json_string_values(const Json* array) {
  TextSet out;
  if (array == nullptr || !array->is_array()) return out;
  for (const Json& element : *array) {
    if (!element.is_string()) continue;
    // The view points into the element's own string; emplace then makes the copy that the set
    // owns.
    std::string_view trimmed = trim_whitespace(element.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace(trimmed);
  }
  return out;
}

TextSet collect_json_string_values(const Json* array) {
  TextSet out;
  if (array == nullptr || !array->is_array()) return out;
  for (const Json& element : *array) {
    if (element.is_string()) out.insert(element.get<std::string>());
  }
  return out;
}

std::string collect_alnum_lowercase(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c)) out += ascii_lower(c);
  }
  return out;
}

void push_hex_bytes(ByteView bytes, std::string& out) { out += hex_encode(bytes); }

const Json* CatalogToolWalk::next_element() {
  while (group_ < groups_.size()) {
    const Json& group = groups_[group_];
    const Json* tools = nullptr;
    if (group.is_object()) {
      auto found = group.find("tools");
      if (found != group.end() && found->is_array()) tools = &*found;
    }
    // The index moves on as the element is handed out, so the next call resumes behind it. The
    // pointer refers into the caller's groups, which must outlive its use.
    if (tools != nullptr && tool_ < tools->size()) return &(*tools)[tool_++];
    ++group_;
    // Each group starts again at its first tool. With groups of 2, 0 and 1 tools, the calls give
    // three elements, then nullptr.
    tool_ = 0;
  }
  return nullptr;
}

}  // namespace wexo::server::api
