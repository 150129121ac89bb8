// The JSON-RPC checks and error replies of the runtime routes.
#include "server/runtime_extensions/runtime_rpc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::server::runtime_extensions {
namespace runtime_rpc_test {

Json parsed(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

std::string reply_text(std::string id, std::string_view message) {
  return R"({"error":{"code":-32600,"data":{"code":"invalid_request"},"message":")" + std::string(message) +
         R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

TEST(RuntimeRpcError, IsCompactWithItsMembersInKeyOrder) {
  EXPECT_EQ(
      json::write_json(
          runtime_rpc_error(Json(nullptr), -32600, "invalid_request", "The JSON-RPC request must be an object.")),
      R"({"error":{"code":-32600,"data":{"code":"invalid_request"},"message":"The JSON-RPC request must be an object."},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(
      json::write_json(runtime_rpc_method_not_found(parsed(R"({"b":[1.5],"a":"x"})"))),
      R"({"error":{"code":-32601,"data":{"code":"method_not_found"},"message":"The runtime method is not available."},"id":{"a":"x","b":[1.5]},"jsonrpc":"2.0"})");
  EXPECT_EQ(
      json::write_json(runtime_rpc_extension_unavailable(Json("7"))),
      R"({"error":{"code":-32002,"data":{"code":"runtime_extension_unavailable"},"message":"The project runtime is temporarily unavailable."},"id":"7","jsonrpc":"2.0"})");
}

TEST(ValidateRuntimeRpcRequest, RefusesWithTheFirstFaultAndTheRequestsId) {
  constexpr std::string_view kObject = "The JSON-RPC request must be an object.";
  constexpr std::string_view kVersion = "The JSON-RPC version must be 2.0.";
  constexpr std::string_view kRequired = "The JSON-RPC method is required.";
  constexpr std::string_view kInvalid = "The JSON-RPC method is invalid.";
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"[]", reply_text("null", kObject)},
      {R"([{"jsonrpc":"2.0","method":"ping","id":1}])", reply_text("null", kObject)},
      {R"("ping")", reply_text("null", kObject)},
      {"null", reply_text("null", kObject)},
      {R"({"id":1})", reply_text("1", kVersion)},
      {R"({"jsonrpc":"2.0 ","method":"ping","id":"a"})", reply_text(R"("a")", kVersion)},
      {R"({"jsonrpc":2,"method":"ping","id":2})", reply_text("2", kVersion)},
      {R"({"jsonrpc":2.0,"method":"ping","id":2})", reply_text("2", kVersion)},
      {R"({"jsonrpc":null,"method":"ping","id":2})", reply_text("2", kVersion)},
      {R"({"jsonrpc":"2.0","id":[1,{"z":0,"a":1}]})", reply_text(R"([1,{"a":1,"z":0}])", kRequired)},
      {R"({"jsonrpc":"2.0","method":"  ","id":3})", reply_text("3", kRequired)},
      {R"({"jsonrpc":"2.0","method":"","id":3})", reply_text("3", kRequired)},
      {R"({"jsonrpc":"2.0","method":7,"id":3})", reply_text("3", kRequired)},
      {R"({"jsonrpc":"2.0","method":null})", reply_text("null", kRequired)},
      {R"({"jsonrpc":"2.0","method":"ab","id":4})", reply_text("4", kInvalid)},
      {R"({"jsonrpc":"2.0","method":" ab ","id":4})", reply_text("4", kInvalid)},
      {R"({"jsonrpc":"2.0","method":"a b","id":4})", reply_text("4", kInvalid)},
      {R"({"jsonrpc":"2.0","method":"a/b","id":4})", reply_text("4", kInvalid)},
      {R"({"jsonrpc":"2.0","method":"caf\u00e9","id":4})", reply_text("4", kInvalid)},
      {R"({"jsonrpc":"2.0","method":")" + std::string(129, 'm') + R"(","id":4})", reply_text("4", kInvalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Json request = parsed(c.request);
    const std::string before = json::write_json(request);
    auto checked = validate_runtime_rpc_request(request);
    const Json* refusal = std::get_if<Json>(&checked);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(json::write_json(*refusal), c.reply);
    EXPECT_EQ(json::write_json(request), before);
  }
}

TEST(ValidateRuntimeRpcRequest, YieldsTheIdAndTheTrimmedMethod) {
  struct Case {
    std::string request;
    std::string id;
    std::string method;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":" ping ","id":1,"params":{"b":1}})", "1", "ping"},
      {R"({"jsonrpc":"2.0","method":"\t tools.invoke\n"})", "null", "tools.invoke"},
      {R"({"jsonrpc":"2.0","method":"a-b:c_d.e","id":"x"})", R"("x")", "a-b:c_d.e"},
      {R"({"jsonrpc":"2.0","method":"abc","id":null})", "null", "abc"},
      {R"({"jsonrpc":"2.0","method":")" + std::string(128, 'm') + R"(","id":0.5})", "0.5", std::string(128, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto checked = validate_runtime_rpc_request(parsed(c.request));
    const auto* request = std::get_if<RuntimeRpcRequest>(&checked);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(json::write_json(request->id), c.id);
    EXPECT_EQ(request->method, c.method);
  }
}

}  // namespace runtime_rpc_test
}  // namespace wexo::server::runtime_extensions
