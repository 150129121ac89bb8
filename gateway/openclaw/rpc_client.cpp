// Opening, checking and closing an OpenClaw RPC connection.

#include "gateway/openclaw/rpc_client.hpp"

#include <utility>

#include "common/async/timeout.hpp"
#include "common/json/member.hpp"
#include "common/json/pointer.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "gateway/openclaw/device_proof.hpp"
#include "gateway/openclaw/rpc_texts.hpp"

namespace wexo::openclaw {
namespace {

Result<std::uint64_t, std::string> signing_time_ms(const async::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  if (since_epoch.count() < 0) return unexpected(std::string("system clock is before the Unix epoch"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return static_cast<std::uint64_t>(ms);
}

Json connect_params(std::optional<std::string_view> token, const OrderedJson& device) {
  Json params = Json::object();
  params["minProtocol"] = json::json_unsigned(kOpenClawProtocol);
  params["maxProtocol"] = json::json_unsigned(kOpenClawProtocol);
  params["client"] = Json{{"id", kOpenClawClientId},
                          {"displayName", "Wexo"},
                          {"version", kOpenClawClientVersion},
                          {"platform", kOpenClawPlatform},
                          {"mode", kOpenClawClientMode}};
  params["caps"] = Json::array();
  params["role"] = kOpenClawRole;
  params["scopes"] = Json::array({"operator.read", "operator.write", "operator.admin"});
  if (token) params["auth"] = Json{{"token", *token}};
  // The proof as a plain (key-sorted) object, like every object of the request.
  params["device"] = json::read_json(json::write_json(device)).value();
  return params;
}

// The hello's "protocol": 4, or the failure text.
Result<void, std::string> check_hello_protocol(const Json& hello) {
  const Json* protocol = json::find_member(hello, "protocol");
  if (protocol == nullptr || !protocol->is_number_unsigned()) return unexpected(std::string(kOpenClawInvalidHello));
  const auto version = protocol->get<std::uint64_t>();
  if (version != kOpenClawProtocol) {
    return unexpected("OpenClaw Gateway negotiated unsupported protocol " + std::to_string(version));
  }
  return {};
}

}  // namespace

bool is_valid_openclaw_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

asio::awaitable<Result<std::string, std::string>> await_openclaw_connect_challenge(OpenClawRpcClient& client) {
  for (;;) {
    auto read = read_openclaw_frame(client);
    WEXO_CO_TRY(Json frame, co_await std::move(read));
    const Json* type = json::find_member(frame, "type");
    const Json* event = json::find_member(frame, "event");
    const Json* nonce = json::find_pointer(frame, "/payload/nonce");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "event") continue;
    if (event == nullptr || !event->is_string() || event->get_ref<const std::string&>() != "connect.challenge")
      continue;
    if (nonce == nullptr || !nonce->is_string()) continue;
    const std::string_view trimmed = trim_whitespace(nonce->get_ref<const std::string&>());
    if (!trimmed.empty()) co_return std::string(trimmed);
  }
}

asio::awaitable<Result<OpenClawRpcClient, std::string>> OpenClawRpcClient::connect(OpenClawEndpoint endpoint,
                                                                                   std::optional<std::string> token,
                                                                                   const OpenClawDeviceSigner& identity,
                                                                                   async::Clock& clock) {
  net::WebSocketClientOptions options;
  options.handshake_timeout = kOpenClawRpcTimeout;
  options.clock = &clock;
  // One byte over the frame limit, so that an oversized message is still told apart by its size.
  options.socket.max_frame_bytes = kMaxOpenClawFrameBytes + 1;
  options.socket.max_message_bytes = kMaxOpenClawFrameBytes + 1;
  auto open = net::connect_websocket(openclaw_ws_url(endpoint), std::move(options));
  auto socket = co_await std::move(open);
  if (!socket) {
    if (socket.error().code == net::NetErrc::timed_out) co_return unexpected(std::string(kOpenClawConnectTimedOut));
    co_return unexpected("OpenClaw Gateway connection failed: " + socket.error().message);
  }
  OpenClawRpcClient client(std::move(socket).value(), clock);

  auto challenge = async::with_timeout(clock, kOpenClawRpcTimeout, await_openclaw_connect_challenge(client));
  auto challenged = co_await std::move(challenge);
  if (!challenged) co_return unexpected(std::string(kOpenClawNoChallenge));
  WEXO_CO_TRY(std::string nonce, std::move(challenged).value());

  std::optional<std::string> trimmed_token;
  if (token) {
    std::string trimmed(trim_whitespace(*token));
    if (!trimmed.empty()) trimmed_token = std::move(trimmed);
  }
  WEXO_CO_TRY(const std::uint64_t signed_at, signing_time_ms(clock));
  WEXO_CO_TRY(OrderedJson device, openclaw_device_proof(identity, signed_at, trimmed_token, nonce));
  auto call = client.request("connect", connect_params(trimmed_token, device));
  WEXO_CO_TRY(Json hello, co_await std::move(call));
  WEXO_CO_CHECK(check_hello_protocol(hello));

  if (const Json* methods = json::find_pointer(hello, "/features/methods"); methods != nullptr && methods->is_array()) {
    for (const Json& method : *methods) {
      if (method.is_string()) client.methods_.insert(method.get<std::string>());
    }
  }
  co_return client;
}

asio::awaitable<Result<void, std::string>> OpenClawRpcClient::close() {
  net::WebSocket socket = std::move(socket_);
  methods_.clear();
  // The close frame is written before this returns; the gateway's answering close is not waited for.
  auto closing = socket.close_without_reply();
  auto closed = co_await std::move(closing);
  if (!closed) co_return unexpected("OpenClaw Gateway close failed: " + closed.error().message);
  co_return Result<void, std::string>{};
}

}  // namespace wexo::openclaw
