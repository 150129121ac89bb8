#pragma once
// The browser origins of launch channels: the form an allowed origin is stored in, and the check of a
// launch request's Origin header against a channel's list.

#include <string>
#include <string_view>
#include <vector>

#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::runtime_extensions {

// One entry of a channel's `allowedOrigins` in the form a browser sends it: trimmed of white space,
// trailing slashes removed, scheme and host in lower case, a default port (80 for http, 443 for
// https) left out; user information and any other port stay as typed. Invalid "allowed origin is
// invalid" for text that is no request target (empty, a blank or a non-ASCII character inside);
// Invalid "allowed origin must be an HTTP or HTTPS origin" for a target without an http or https
// scheme, without a host, with a path or with a query (even an empty one).
Result<std::string, ApiError> normalize_allowed_origin(std::string_view entry);

// Passes when `allowed` is empty, or when the request's first Origin header, made only of visible
// ASCII and tabs and trimmed of spaces and tabs, equals one entry byte for byte; otherwise Forbidden.
Result<void, ApiError> check_launch_origin(const net::HttpHeaders& headers, const std::vector<std::string>& allowed);

}  // namespace wexo::server::runtime_extensions
