#include "server/runtime_extensions/runtime_extension_call.hpp"

#include <algorithm>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/net/http_client.hpp"
#include "server/runtime_extensions/extension_http_client.hpp"

namespace wexo::server::runtime_extensions {

net::HttpHeaders runtime_extension_headers(const gateway::RuntimeExtension& extension,
                                           const RuntimeCallContext& context) {
  net::HttpHeaders headers;
  headers.add("authorization", "Bearer " + extension.credential());
  headers.add("x-wexo-project-id", context.project_id.to_string());
  headers.add("x-wexo-project-slug", context.project_slug);
  headers.add("x-wexo-runtime-release", context.release_ref);
  headers.add("x-wexo-request-id", context.request_id.to_string());
  return headers;
}

asio::awaitable<Result<Json, std::string>> call_runtime_extension(boost::asio::any_io_executor executor,
                                                                  const gateway::RuntimeExtension& extension,
                                                                  const RuntimeCallContext& context, const Json& body,
                                                                  std::chrono::milliseconds timeout) {
  auto address = extension.rpc_url();
  if (!address) co_return unexpected(std::move(address).error());

  // The request timeout bounds the whole exchange, connecting included: the connect limit is never
  // the longer one.
  const net::HttpClient client =
      extension_http_client(executor, std::min(net::HttpClientOptions{}.connect_timeout, timeout));
  net::HttpClientRequest request = net::HttpClientRequest::json("POST", address->serialize(), body);
  request.total_timeout = timeout;
  request.max_response_body = kRuntimeRpcReplyLimit;
  for (auto& [name, value] : runtime_extension_headers(extension, context)) request.headers.add(name, value);
  auto sending = client.send(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) {
    if (sent.error().code == net::NetErrc::too_large) {
      co_return unexpected(std::string("runtime extension response is too large"));
    }
    co_return unexpected("runtime extension request failed: " + sent.error().message);
  }
  const net::HttpResponse& response = *sent;
  if (response.status < 200 || response.status > 299) {
    co_return unexpected("runtime extension returned HTTP " + std::to_string(response.status));
  }
  auto reply = json::read_json(response.body);
  if (!reply) co_return unexpected("runtime extension returned invalid JSON: " + reply.error().text());
  co_return std::move(reply).value();
}

}  // namespace wexo::server::runtime_extensions
