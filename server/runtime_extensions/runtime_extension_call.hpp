#pragma once
// One JSON-RPC request forwarded over HTTP to a runtime extension: POST to its JSON-RPC address with
// its credential and the App's identity in headers, and its reply read as one JSON value. The calls
// share the io context's client (extension_http_client) and its kept-alive connections; the request
// timeout bounds each whole exchange, redirects are not followed and a reply body over
// kRuntimeRpcReplyLimit is refused without being read to its end.

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"

namespace wexo::server::runtime_extensions {

// The largest reply body accepted from an extension: 4 MiB, exactly that many bytes included.
inline constexpr std::size_t kRuntimeRpcReplyLimit = 4 * 1024 * 1024;

// Who the call is made for; the four x-wexo- headers carry it.
struct RuntimeCallContext {
  Uuid project_id;
  std::string project_slug;
  std::string release_ref;
  Uuid request_id;
};

// Authorization "Bearer <credential>", then x-wexo-project-id, x-wexo-project-slug,
// x-wexo-runtime-release and x-wexo-request-id, in that order. Nothing of the caller's request.
net::HttpHeaders runtime_extension_headers(const gateway::RuntimeExtension& extension,
                                           const RuntimeCallContext& context);

// Sends `body` (written compactly, keys in order) and yields the reply's JSON value, whatever its
// kind. A failure is the text the log shows: "runtime extension request failed: <reason>" (the
// request could not be sent, no answer in time), "runtime extension returned HTTP <status>" (not
// 2xx), "runtime extension response is too large", "runtime extension returned invalid JSON:
// <reason>", or the address's own text.
asio::awaitable<Result<Json, std::string>> call_runtime_extension(boost::asio::any_io_executor executor,
                                                                  const gateway::RuntimeExtension& extension,
                                                                  const RuntimeCallContext& context, const Json& body,
                                                                  std::chrono::milliseconds timeout);

}  // namespace wexo::server::runtime_extensions
