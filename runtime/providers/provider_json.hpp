#pragma once
// Reading a provider's JSON answer and reporting the validate stage of a capability call.

#include "common/json/value.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/invocation_events.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace wexo::runtime {

struct ProviderJsonFailure {
  std::string message;
  bool not_json = false;  // the answer was a 2xx whose body did not parse
};

// A 2xx answer's body as JSON. Another status gives the provider_failure_message of `label`; a body
// that does not parse (an empty one included) gives "<label> response is not valid JSON: <reason>",
// flagged not_json.
Result<Json, ProviderJsonFailure> read_provider_json(const net::HttpResponse& response, std::string_view label);

// Passes a document through. A failure becomes ProviderFailed: without any event, except for a
// body that was not JSON, which reports StageStarted and StageFailed of the validate stage first.
Result<Json, RuntimeError> accept_provider_json(Result<Json, ProviderJsonFailure> read, const std::string& provider,
                                                const InvocationObserver& observer, std::string_view kind);

// ProviderFailed {provider, message}, after reporting StageFailed of the validate stage with the
// error's full text, the whole milliseconds since `started` and {"kind": kind}.
RuntimeError report_validation_failure(const std::string& provider, const InvocationObserver& observer,
                                       std::string_view kind, std::chrono::steady_clock::time_point started,
                                       std::string message);

// {"kind": kind}
Json validation_kind_metadata(std::string_view kind);

// Whole milliseconds from `started` to now (0 if the clock went backwards).
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point started);

}  // namespace wexo::runtime
