#pragma once
// The Agent Gateway's device token (its gateway credential): issued by the hello, presented as the
// bearer token of every gateway-facing HTTP route. The Server keeps only the token's prefix and its
// digest under the API-key pepper.
//
//   auto checking = authenticate_gateway_credential(state, headers);
//   WEXO_CO_TRY(std::string gateway_id, co_await std::move(checking));

#include <cstdint>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::auth {

// A device token lives 180 days from its issue.
inline constexpr std::int64_t kGatewayCredentialLifetimeSeconds = 15'552'000;

// A new device token: the gateway-credential prefix and the 64 lower-case hexadecimal digits of two
// random UUIDs (72 characters), its first 20 characters, its digest under `pepper`, and the
// Server's time now plus the lifetime.
db::IssuedGatewayCredential issue_gateway_credential(std::string_view pepper);

// The digest stored for (and looked up by) a device token.
crypto::Sha256Digest gateway_credential_digest(std::string_view pepper, std::string_view credential);

// The presented text trimmed of white space when it has the credential's form: the prefix, then 40
// to 248 ASCII letters, digits, "-" or "_". Otherwise Invalid: "agent gateway credential must start
// with wexo_gc_" without the prefix, "agent gateway credential is invalid" for the rest.
Result<std::string, ApiError> validate_gateway_credential_format(std::string_view presented);

// The digest of the request's device token, checked as authenticate_gateway_credential checks it
// before it looks the digest up (Unauthorized, the format check's Invalid).
Result<crypto::Sha256Digest, ApiError> presented_gateway_credential_digest(const AppState& state,
                                                                           const net::HttpHeaders& headers);

// The gateway id of the request's device token, whose last use is recorded. Unauthorized without an
// "Authorization: Bearer <token>" header of readable bytes; the format check's Invalid; Forbidden
// when no active authorization holds the token as its current, unexpired one or as its previous
// one within its grace (nothing is written then).
asio::awaitable<Result<std::string, ApiError>> authenticate_gateway_credential(const AppState& state,
                                                                               const net::HttpHeaders& headers);

}  // namespace wexo::server::auth
