#pragma once
// The fixed prefixes in front of the tokens the system hands out: the system's name in lower case,
// an underscore, two letters naming the kind of token and another underscore (8 characters). The
// issuing code and the credential detectors use these same constants.

#include <string_view>

namespace wexo {

inline constexpr std::string_view kProjectApiKeyPrefix = "wexo_pk_";      // project (and guest project) API keys
inline constexpr std::string_view kGatewayCredentialPrefix = "wexo_gc_";  // Agent Gateway device tokens
inline constexpr std::string_view kGuestClaimPrefix = "wexo_gu_";         // guest claim tokens

static_assert(kProjectApiKeyPrefix.size() == 8 && kGatewayCredentialPrefix.size() == 8 &&
              kGuestClaimPrefix.size() == 8);

}  // namespace wexo
