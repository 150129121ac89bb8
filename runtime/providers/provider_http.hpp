#pragma once
// Small HTTP helpers shared by the model provider's capability calls, the provider probe and the
// provider connection test: URL joining, bearer authentication, the client, and the failure text
// built from an error answer.
//
//   auto url = provider_url(" http://127.0.0.1:8080/v1// ", "models");  // "http://127.0.0.1:8080/v1/models"
//   auto failure = require_provider_success(response, "chat completion");
//   // "provider chat completion failed: <error.message of the body>" or "... failed: HTTP 401"

#include "common/net/http_client.hpp"
#include "common/result.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

// The largest provider answer read; a larger one fails with kProviderResponseTooLarge.
inline constexpr std::size_t kMaxProviderResponseBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kProviderResponseTooLarge = "provider response is too large";

// The most bytes of provider answers being received at once, over every provider call of the
// process (four answers of the largest size): a call whose answer would take more fails with
// "<prefix>the responses being read exceed the budget of <n> bytes".
inline constexpr std::size_t kProviderAnswerBudgetBytes = 4 * kMaxProviderResponseBytes;

// The bound on a capability call made without its own timeout: the longest endpoint timeout a
// manifest may set, so the runtime's own limit always ends the call first.
inline constexpr std::chrono::milliseconds kProviderCallTimeout{900'000};

// Idle connections a provider client keeps per origin: as many as an Agent Gateway runs
// invocations at once, so a gateway at its concurrent call limit against one model server reuses
// its connections instead of closing the ones past the pool and connecting anew on the next burst.
inline constexpr std::size_t kProviderIdleConnectionsPerOrigin = 64;

// The most characters of a provider's own error message kept in a failure text.
inline constexpr std::size_t kMaxProviderErrorDetailChars = 512;

// The trimmed base without its trailing "/" characters, one "/", then `path` unchanged. The trimmed
// base must start with "http://" or "https://" (lower case), else "provider URL must use http or https".
Result<std::string, std::string> provider_url(std::string_view base, std::string_view path);

// Adds "Authorization: Bearer <trimmed token>" when the token is present and not blank. A token
// holding CR, LF or NUL is refused ("provider API key contains characters a header cannot hold")
// and nothing is added.
Result<void, std::string> apply_bearer_auth(net::HttpClientRequest& request, const std::optional<std::string>& token);

// True when `value` may be sent as a header value (no CR, LF or NUL).
bool is_header_safe(std::string_view value);

// The budget of kProviderAnswerBudgetBytes that every provider client shares.
std::shared_ptr<net::ByteBudget> provider_answer_budget();

// A new client that never follows redirects, keeps up to kProviderIdleConnectionsPerOrigin idle
// connections per origin, reads answers up to kMaxProviderResponseBytes (within the shared
// provider_answer_budget) and
// bounds each whole request by `timeout` (kProviderCallTimeout when none), timed on `clock` (the
// system clock when null). It adds no headers of its own. "provider client could not be created:
// {}" on failure.
// With an address policy, only addresses that pass it are connected (net::HttpClientOptions).
Result<net::HttpClient, std::string> build_provider_http_client(
    boost::asio::any_io_executor executor, std::optional<std::chrono::milliseconds> timeout,
    async::Clock* clock = nullptr, std::optional<net::ProviderAddressPolicy> address_policy = std::nullopt);

// The error text an answer's JSON body carries: the string at /error/message or, only when that
// pointer does not resolve, the string member "error"; trimmed and cut to `max_chars` characters.
// None when the body is not JSON, the value is not a string, or it is blank.
std::optional<std::string> provider_error_detail(std::string_view body, std::size_t max_chars);

// "provider <label> failed: <detail>": the provider_error_detail of the body cut to 512 characters;
// otherwise "HTTP <status>".
std::string provider_failure_message(std::string_view label, int status, std::string_view body);

// Success for a status from 200 to 299; otherwise the provider_failure_message of the answer.
Result<void, std::string> require_provider_success(const net::HttpResponse& response, std::string_view label);

// The text for a request that could not be completed: kProviderResponseTooLarge for an answer past
// the size cap, else `prefix` followed by the client's error text.
std::string provider_send_failure(std::string_view prefix, const net::NetError& error);

}  // namespace wexo::runtime
