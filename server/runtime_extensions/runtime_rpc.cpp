#include "server/runtime_extensions/runtime_rpc.hpp"

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "gateway/protocol/field_checks.hpp"

namespace wexo::server::runtime_extensions {

namespace {

constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::string_view kInvalidRequestCode = "invalid_request";

Json invalid_request(Json id, std::string_view message) {
  return runtime_rpc_error(std::move(id), kInvalidRequest, kInvalidRequestCode, message);
}

}  // namespace

Json runtime_rpc_error(Json id, std::int64_t code, std::string_view short_code, std::string_view message) {
  Json data = Json::object();
  data["code"] = std::string(short_code);
  Json error = Json::object();
  error["code"] = json::json_integer(code);
  error["data"] = std::move(data);
  error["message"] = std::string(message);
  Json reply = Json::object();
  reply["error"] = std::move(error);
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  return reply;
}

std::variant<RuntimeRpcRequest, Json> validate_runtime_rpc_request(const Json& request) {
  if (!request.is_object()) return invalid_request(Json(nullptr), "The JSON-RPC request must be an object.");
  const Json* id_member = json::find_member(request, "id");
  Json id = id_member ? *id_member : Json(nullptr);

  const Json* version = json::find_member(request, "jsonrpc");
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return invalid_request(std::move(id), "The JSON-RPC version must be 2.0.");
  }
  const Json* method = json::find_member(request, "method");
  const std::string_view trimmed =
      method && method->is_string() ? trim_whitespace(method->get_ref<const std::string&>()) : std::string_view();
  if (trimmed.empty()) return invalid_request(std::move(id), "The JSON-RPC method is required.");
  if (!protocol::validate_protocol_identifier("runtime RPC method", trimmed)) {
    return invalid_request(std::move(id), "The JSON-RPC method is invalid.");
  }
  return RuntimeRpcRequest{std::move(id), std::string(trimmed)};
}

Json runtime_rpc_method_not_found(Json id) {
  return runtime_rpc_error(std::move(id), -32601, "method_not_found", "The runtime method is not available.");
}

Json runtime_rpc_extension_unavailable(Json id) {
  return runtime_rpc_error(std::move(id), -32002, "runtime_extension_unavailable",
                           "The project runtime is temporarily unavailable.");
}

}  // namespace wexo::server::runtime_extensions
