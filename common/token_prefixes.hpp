#pragma once
// The fixed prefixes of the tokens and ids the Server hands out: the system's name, an underscore,
// a two-letter kind code and an underscore (8 characters); the App id prefix carries the word "app"
// (9 characters). The Server that issues a token and the Agent Gateway that checks its form use these
// same texts.

#include <string_view>

namespace wexo {

inline constexpr std::string_view kDeviceTokenPrefix = "wexo_dt_";          // gateway credential (Device Token)
inline constexpr std::string_view kEnrollmentTokenPrefix = "wexo_en_";      // gateway enrollment token
inline constexpr std::string_view kGuestClaimTokenPrefix = "wexo_gc_";      // guest claim token
inline constexpr std::string_view kProjectKeyPrefix = "wexo_pk_";           // project API key
inline constexpr std::string_view kDistributionIdPrefix = "wexo_rd_";       // runtime distribution public id
inline constexpr std::string_view kAppIdPrefix = "wexo_app_";               // App id

// The prefix followed by exactly `hex_digits` hexadecimal digits (either letter case).
constexpr bool has_prefixed_hex_form(std::string_view text, std::string_view prefix, std::size_t hex_digits) {
  if (text.size() != prefix.size() + hex_digits || text.substr(0, prefix.size()) != prefix) return false;
  for (char c : text.substr(prefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// "wexo_app_" followed by 64 hexadecimal digits (73 characters).
constexpr bool is_app_id(std::string_view text) { return has_prefixed_hex_form(text, kAppIdPrefix, 64); }

}  // namespace wexo
