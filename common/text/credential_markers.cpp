#include "common/text/credential_markers.hpp"

#include "common/text/unicode.hpp"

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
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint64_t candidates = starts_[static_cast<unsigned char>(text[i])];
    for (std::size_t m = 0; candidates != 0; ++m, candidates >>= 1) {
      if ((candidates & 1u) != 0 && starts_with_folded(text.substr(i), markers_[m])) return true;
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
