#pragma once
// The judgement of an OpenClaw Gateway's answer: success for 2xx, otherwise the text shown to the
// user. `what` names the operation ("agent discovery", "agent invocation").
//
//   WEXO_CHECK(check_openclaw_response_status(response, "agent discovery"));

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "gateway/openclaw/http_request.hpp"

namespace wexo::openclaw {

// The most characters of an OpenClaw error text kept.
inline constexpr std::size_t MAX_OPENCLAW_ERROR_CHARS = 256;

// 200 to 299: success. 401 or 403: "OpenClaw <what> requires an agent provider token". Otherwise the
// body's error text (the string at /error/message, or the string "error" when that pointer leads
// nowhere), trimmed and cut to 256 characters; without one, "OpenClaw <what> failed with status <n>".
Result<void, std::string> check_openclaw_response_status(const OpenClawHttpResponse& response, std::string_view what);

}  // namespace wexo::openclaw
