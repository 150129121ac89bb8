/*
 * Decides whether and how long to wait before a 503 is asked again, from its Retry-After text.
 * Only a count of seconds is understood; the HTTP date form gives no wait.
 */
#include "gateway/openclaw/discovery_retry.hpp"

#include <algorithm>
#include <limits>

#include "common/text/unicode.hpp"

namespace wexo::openclaw {

std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value) {
  const std::string_view digits = trim_whitespace(value);
  if (digits.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::chrono::seconds::rep>::max();
  std::chrono::seconds::rep seconds = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The test comes before the multiplication, so the signed value cannot overflow; once at kMax
    // it stays there. "120" runs through 1, 12 and 120.
    seconds = seconds > (kMax - digit) / 10 ? kMax : seconds * 10 + digit;
  }
  return std::chrono::seconds(seconds);
}

std::optional<std::chrono::milliseconds> openclaw_retry_wait(const OpenClawHttpResponse& response) {
  if (response.status != 503 || !response.retry_after) return std::nullopt;
  const auto seconds = retry_after_seconds(*response.retry_after);
  if (!seconds) return std::nullopt;
  if (*seconds >= std::chrono::duration_cast<std::chrono::seconds>(kMaxOpenClawRetryWait)) return kMaxOpenClawRetryWait;
  const std::chrono::milliseconds asked = *seconds;  // below the cap here, so no overflow
  // Raises short requests to the minimum, so "0" waits kMinOpenClawRetryWait.
  return std::max(asked, kMinOpenClawRetryWait);
}

}  // namespace wexo::openclaw
