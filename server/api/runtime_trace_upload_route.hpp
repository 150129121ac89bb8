#pragma once
// POST /v1/agent-gateway/runtime-traces: a batch of the runtime trace records of an Agent Gateway's
// embedded runtime, with its device token as bearer token. Each record becomes one endpoint trace
// with one root span, under ids derived from the gateway id and the record's id, so a batch sent
// again refreshes its rows and adds none. The body is read before the token is checked.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "gateway/control/upload_records.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// 200 {"acceptedTraceIds": the records' ids in upload order}. Invalid for an empty batch or one of
// more than 100 records; Forbidden for a deployment the gateway is not assigned to or whose trace
// mode is "off", and for a record of another App; Invalid "invalid runtime definition: ..." for a
// record that fails its checks and "runtime trace timestamp is invalid" for a creation time past
// the year 262142. Records are stored one by one: those before a failing one stay stored.
asio::awaitable<Result<Json, ApiError>> upload_runtime_traces(const AppState& state, const net::HttpHeaders& headers,
                                                              router::JsonBody<control::UploadRuntimeTraces> body);

}  // namespace wexo::server::api
