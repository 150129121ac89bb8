#include "common/text/credential_markers.hpp"

#include "common/text/unicode.hpp"

#include <bit>

namespace wexo {
namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` begins with `lower`, letters compared without case.
bool starts_with_folded(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool CredentialMarkers::found_in(std::string_view text) const {
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t candidates = starts_[static_cast<unsigned char>(text[i])];
    if (candidates == 0) continue;
    // Only the markers whose second byte follows (or that have none) can stand here.
    candidates &= i + 1 < size ? seconds_[static_cast<unsigned char>(text[i + 1])] | single_byte_ : single_byte_;
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto m = static_cast<std::size_t>(std::countr_zero(candidates));
      if (starts_with_folded(text.substr(i), markers_[m])) return true;
    }
  }
  return false;
}

bool is_sensitive_text(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  for (std::string_view start : credential_marker_lists::kSensitiveTextStarts) {
    if (starts_with_folded(trimmed, start)) return true;
  }
  return kSensitiveTextMarkers.found_in(trimmed);
}

}  // namespace wexo
