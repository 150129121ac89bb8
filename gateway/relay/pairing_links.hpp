#pragma once
// The links the gateway shows for pairing: the guest App's claim page on the Dashboard, and the
// Server's pairing (authorization) URL made absolute.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace wexo::gateway {

// "<scheme>://<host>[:port]/pair#claim_token=<token, form-urlencoded>": the Dashboard address's own
// path, query and fragment dropped. The token travels in the fragment, so it never reaches a server
// log. An address that does not parse, is not http(s) or carries user information: "dashboard URL
// must be a valid HTTP or HTTPS URL".
Result<std::string, std::string> pairing_page_url(std::string_view dashboard_url, std::string_view claim_token);

// An absolute pairing URL as the parser normalises it ("Gateway pairing URL must use HTTP or HTTPS"
// unless http(s)); a relative one resolved against the Server's root ("server URL must be a valid
// HTTP or HTTPS URL", "server URL must use HTTP or HTTPS", "Gateway pairing URL is invalid").
Result<std::string, std::string> resolve_pairing_url(std::string_view server_url, std::string_view pairing_url);

// application/x-www-form-urlencoded: ASCII letters, digits, "*", "-", ".", "_" kept, space as "+",
// every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

}  // namespace wexo::gateway
