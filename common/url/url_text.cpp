/*
 * Applies ASCII byte rules to URL text: cleaning raw input, spotting a scheme, percent-encoding a
 * part and normalising a path. No function keeps state or consults the locale. A path takes the
 * longest route: it is split at slashes, its dot segments are resolved, and each surviving segment
 * goes through the encoder, which decides byte by byte from the part it is given. Results that are
 * views point into the caller's text, which must outlive them.
 */
#include "common/url/url_text.hpp"

#include <vector>

namespace wexo::url_detail {
namespace {

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) noexcept {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) noexcept { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

bool allowed_raw(char c, UrlPart part) noexcept {
  if (is_unreserved(c) || is_sub_delim(c)) return true;
  switch (part) {
    case UrlPart::userinfo:
    case UrlPart::opaque_host: return false;  // ":" and "@" separate the user name, password and host
    // A slash is not raw here and would become "%2F"; normalize_path splits at slashes first, so
    // it never passes one.
    case UrlPart::path_segment: return c == ':' || c == '@';
    case UrlPart::opaque_path: return c == ':' || c == '@' || c == '/';
    case UrlPart::query:
    case UrlPart::fragment: return c == ':' || c == '@' || c == '/' || c == '?';
  }
  return false;
}

// "." or its encoded form.
bool is_single_dot(std::string_view segment) noexcept { return segment == "." || segment == "%2e" || segment == "%2E"; }
bool is_double_dot(std::string_view segment) noexcept {
  if (segment == "..") return true;
  // The encoded spellings have 4 or 6 bytes, so other lengths are turned down before a lower-case
  // copy is made.
  if (segment.size() != 4 && segment.size() != 6) return false;
  std::string lower = to_lower_ascii(segment);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

std::string_view trim_controls_and_spaces(std::string_view text) noexcept {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
  // would be trimmed as controls.
  auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

bool has_tab_or_line_break(std::string_view text) noexcept {
  return text.find_first_of("\t\n\r") != std::string_view::npos;
}

bool is_valid_scheme(std::string_view scheme) noexcept {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<std::string_view> leading_scheme(std::string_view text) noexcept {
  // Only the first colon counts: "a/b:c" gives nothing because of the slash, while "localhost:80"
  // gives "localhost".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !is_valid_scheme(text.substr(0, colon))) return std::nullopt;
  return text.substr(0, colon);
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string percent_encode(std::string_view text, UrlPart part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A valid percent escape is kept as written, as is every other character the part allows raw.
    const bool escape = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    if (escape || (c != '%' && allowed_raw(c, part))) {
      // For an escape only the "%" is written here; its two hex digits are unreserved and pass in
      // the next two rounds. Encoding a result again for the same part therefore changes nothing.
      out.push_back(c);
    } else {
      // Unsigned, so that the shift gives a table index from 0 to 15: byte 0xC3 becomes "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string normalize_path(std::string_view path, bool special) {
  if (path.empty()) return special ? "/" : "";
  // Split after the leading "/"; "/a//b/" gives "a", "", "b", "".
  std::vector<std::string_view> segments;
  // The first byte is dropped unchecked, so the path must start with "/". A lone "/" leaves one
  // empty segment, which is written as "/" again.
  std::string_view rest = path.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      // At the root there is nothing to remove: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();  // "/a/.." is "/", "/a/b/.." is "/a/"
    } else if (is_single_dot(segments[i])) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(percent_encode(segments[i], UrlPart::path_segment));
    }
  }
  std::string out;
  for (const std::string& segment : kept) {
    out.push_back('/');
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::string backslashes_as_slashes(std::string_view text) {
  std::string out(text);
  // With neither mark, `end` is npos and the whole text is converted.
  const std::size_t end = out.find_first_of("?#");
  for (std::size_t i = 0; i < out.size() && i < end; ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

}  // namespace wexo::url_detail
