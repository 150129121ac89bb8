#pragma once
// When agent discovery asks again: an OpenClaw Gateway whose HTTP health already answers may still be
// loading its plugins, and then answers the model list with 503 and a "Retry-After" of a second or
// so. Discovery waits as asked, but never long: each wait is cut to kMaxOpenClawRetryWait, all waits
// of one discovery together to kMaxOpenClawRetryWaits, and none outlasts the discovery's deadline.
//
//   if (auto wait = openclaw_retry_wait(response)) ... sleep *wait, then ask again ...

#include <chrono>
#include <optional>
#include <string_view>

#include "gateway/openclaw/http_request.hpp"

namespace wexo::openclaw {

inline constexpr std::chrono::milliseconds kMaxOpenClawRetryWait{1000};
inline constexpr std::chrono::milliseconds kMaxOpenClawRetryWaits{10'000};
// "Retry-After: 0" still waits this long, so a gateway that keeps saying 0 cannot make discovery spin.
inline constexpr std::chrono::milliseconds kMinOpenClawRetryWait{100};

// The delay-seconds of a "Retry-After" value (digits, white space around allowed), saturating; none
// for anything else, the HTTP-date form included.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value);

// The wait before asking again: for status 503 with a readable "Retry-After", its delay held between
// kMinOpenClawRetryWait and kMaxOpenClawRetryWait; none for every other answer.
std::optional<std::chrono::milliseconds> openclaw_retry_wait(const OpenClawHttpResponse& response);

}  // namespace wexo::openclaw
