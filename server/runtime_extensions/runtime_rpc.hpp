#pragma once
// The JSON-RPC checks and error replies shared by the runtime routes (the proxy over HTTP and the
// relay of a runtime WebSocket): a request is one JSON object with "jsonrpc" exactly "2.0" and a
// method that, trimmed, is a protocol identifier; every refusal is a complete JSON-RPC error reply.
//
//   auto checked = validate_runtime_rpc_request(body);
//   if (auto* refusal = std::get_if<Json>(&checked)) ... answer *refusal (HTTP 200) ...
//   const RuntimeRpcRequest& request = std::get<RuntimeRpcRequest>(checked);
//   if (!extension.allows_rpc_method(request.method)) ... runtime_rpc_method_not_found(request.id) ...

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/value.hpp"

namespace wexo::server::runtime_extensions {

// A request that passed the checks: its `id` (null when absent) and its method trimmed.
struct RuntimeRpcRequest {
  Json id;
  std::string method;
};

// {"error":{"code":code,"data":{"code":short_code},"message":message},"id":id,"jsonrpc":"2.0"}
Json runtime_rpc_error(Json id, std::int64_t code, std::string_view short_code, std::string_view message);

// In order, each an error reply with code -32600 and short code "invalid_request": not an object
// ("The JSON-RPC request must be an object.", id null); then, with the request's id, "jsonrpc"
// absent or not the string "2.0" ("The JSON-RPC version must be 2.0."); "method" absent, not a
// string or blank ("The JSON-RPC method is required."); the trimmed method not 3 to 128 bytes of
// ASCII letters, digits, "-", ".", ":", "_" ("The JSON-RPC method is invalid."). The request is
// not changed.
std::variant<RuntimeRpcRequest, Json> validate_runtime_rpc_request(const Json& request);

// -32601 "method_not_found" "The runtime method is not available."
Json runtime_rpc_method_not_found(Json id);
// -32002 "runtime_extension_unavailable" "The project runtime is temporarily unavailable."
Json runtime_rpc_extension_unavailable(Json id);

}  // namespace wexo::server::runtime_extensions
