#pragma once
// The fixed prefixes of the tokens and ids the Server hands out: the system's name in lower case,
// an underscore, two letters naming the kind and another underscore (8 characters); the App id
// prefix carries the word "app" (9 characters); the launch channel key and the launch session token
// carry a whole word (13 and 12 characters). The Server that issues a token, the Agent Gateway that
// checks its form and the credential detectors use these same constants.

#include <cstddef>
#include <string_view>

#include "common/encoding/hex.hpp"

namespace wexo {

inline constexpr std::string_view kGatewayCredentialPrefix = "wexo_gc_";  // Agent Gateway credential (Device Token)
inline constexpr std::string_view kEnrollmentTokenPrefix = "wexo_en_";    // gateway enrollment token
inline constexpr std::string_view kGuestClaimPrefix = "wexo_gu_";         // guest claim token
inline constexpr std::string_view kProjectApiKeyPrefix = "wexo_pk_";      // project (and guest project) API key
inline constexpr std::string_view kDistributionIdPrefix = "wexo_di_";     // runtime distribution public id
inline constexpr std::string_view kAppIdPrefix = "wexo_app_";             // App id
inline constexpr std::string_view kLaunchKeyPrefix = "wexo_channel_";     // launch channel key
inline constexpr std::string_view kLaunchTokenPrefix = "wexo_launch_";    // launch session token
inline constexpr std::string_view kRealtimeSessionPrefix = "wexo_rt_";    // realtime session token

static_assert(kGatewayCredentialPrefix.size() == 8 && kEnrollmentTokenPrefix.size() == 8 &&
              kGuestClaimPrefix.size() == 8 && kProjectApiKeyPrefix.size() == 8 && kDistributionIdPrefix.size() == 8 &&
              kAppIdPrefix.size() == 9 && kLaunchKeyPrefix.size() == 13 && kLaunchTokenPrefix.size() == 12 &&
              kRealtimeSessionPrefix.size() == 8);

// The prefix followed by exactly `hex_digits` hexadecimal digits (either letter case).
constexpr bool has_prefixed_hex_form(std::string_view text, std::string_view prefix, std::size_t hex_digits) {
  if (text.size() != prefix.size() + hex_digits || text.substr(0, prefix.size()) != prefix) return false;
  for (char c : text.substr(prefix.size())) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

// `prefix`, then only ASCII letters, digits, "-" and "_", from `min` to `max` bytes in all.
constexpr bool is_prefixed_credential(std::string_view text, std::string_view prefix, std::size_t min,
                                      std::size_t max) {
  if (text.size() < min || text.size() > max || text.substr(0, prefix.size()) != prefix) return false;
  for (char c : text.substr(prefix.size())) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// "wexo_app_" followed by 64 hexadecimal digits (73 characters).
constexpr bool is_app_id(std::string_view text) { return has_prefixed_hex_form(text, kAppIdPrefix, 64); }

}  // namespace wexo
