#pragma once
// The OpenClaw Gateway's WebSocket RPC: one short-lived connection, opened for one sync, push or
// tool invocation, serving a few sequential requests, then closed or dropped. Nothing is pooled and
// nothing reconnects.
//
//   WEXO_CO_TRY(auto client, co_await OpenClawRpcClient::connect(endpoint, token, identity));
//   WEXO_CO_TRY(auto files, co_await client.list_agent_files("main"));
//   (void)co_await client.close();
//
// Connecting opens ws://host:port/ (10 s), waits for the gateway's "connect.challenge" event (10 s),
// sends the signed "connect" request (10 s for its answer) and checks the hello: protocol 4, and the
// advertised methods. Requests carry the ids "wexo-1", "wexo-2", ... ("connect" is the first); each
// waits up to 10 s for the response frame of its own id, dropping every other frame. Frames are one
// JSON value per text or binary message of at most 1,048,576 bytes. Every failure is a text; a
// client whose connect failed is dropped without a close message. One task at a time per client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/device_signer.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "gateway/openclaw/rpc_records.hpp"

namespace wexo::openclaw {

inline constexpr std::size_t kMaxOpenClawFrameBytes = 1'048'576;
inline constexpr std::chrono::seconds kOpenClawRpcTimeout{10};
inline constexpr std::uint64_t kOpenClawProtocol = 4;
// The client version the connect request states: the program's version.
inline constexpr std::string_view kOpenClawClientVersion = "0.1.12";

inline constexpr std::string_view kOpenClawConnectTimedOut = "OpenClaw Gateway connection timed out";
inline constexpr std::string_view kOpenClawNoChallenge = "OpenClaw Gateway did not send a connect challenge";
inline constexpr std::string_view kOpenClawClosed = "OpenClaw Gateway closed the connection";
inline constexpr std::string_view kOpenClawFrameTooLarge = "OpenClaw Gateway frame is too large";
inline constexpr std::string_view kOpenClawInvalidHello = "OpenClaw Gateway returned an invalid hello response";
inline constexpr std::string_view kOpenClawInvalidFileName = "invalid OpenClaw agent file name";

// An agent file name that may be sent: 1 to 128 characters of [A-Za-z0-9._-], not "." or "..".
bool is_valid_openclaw_file_name(std::string_view name);

class OpenClawRpcClient {
 public:
  // The handshake. `token` counts only when something is left after trimming; it is sent trimmed.
  // `clock` times the three limits and gives the signing time.
  static asio::awaitable<Result<OpenClawRpcClient, std::string>> connect(
      OpenClawEndpoint endpoint, std::optional<std::string> token, const OpenClawDeviceSigner& identity,
      async::Clock& clock = async::SystemClock::instance());

  OpenClawRpcClient(OpenClawRpcClient&&) noexcept = default;
  OpenClawRpcClient& operator=(OpenClawRpcClient&&) noexcept = default;
  OpenClawRpcClient(const OpenClawRpcClient&) = delete;
  OpenClawRpcClient& operator=(const OpenClawRpcClient&) = delete;
  ~OpenClawRpcClient() = default;  // without close(): the socket goes without a close message

  // Sends a close message without status, returns once it is written, and releases the connection;
  // the gateway's answering close is not waited for. Fails with "OpenClaw Gateway close failed: "
  // and the socket's error text. The client is spent afterwards, whatever the result.
  asio::awaitable<Result<void, std::string>> close();

  // Sends one request and waits up to 10 s for its response's payload (null when it has none).
  asio::awaitable<Result<Json, std::string>> request(std::string method, Json params);
  // The same for a method the hello advertised; any other fails before anything is sent.
  asio::awaitable<Result<Json, std::string>> request_advertised(std::string method, Json params);

  // "agents.files.list", "agents.files.get", "agents.files.set", "agents.list", "tools.catalog".
  // The file operations refuse a name is_valid_openclaw_file_name refuses before anything is sent.
  asio::awaitable<Result<std::vector<OpenClawAgentFile>, std::string>> list_agent_files(std::string agent_id);
  asio::awaitable<Result<OpenClawAgentFile, std::string>> get_agent_file(std::string agent_id, std::string name);
  asio::awaitable<Result<OpenClawAgentFile, std::string>> set_agent_file(std::string agent_id, std::string name,
                                                                         std::string content);
  asio::awaitable<Result<std::vector<OpenClawAgent>, std::string>> list_agents();
  // At most kMaxOpenClawCatalogTools entries (openclaw_tool_catalog_entries); the reply itself is
  // never refused.
  asio::awaitable<Result<std::vector<Json>, std::string>> tools_catalog(std::string agent_id);
  // "tools.invoke" with {"agentId","name","args","idempotencyKey"}, each as given ("args" may be any
  // value, null included); its payload read by tools_invoke_output. Fails before anything is sent
  // when the hello did not advertise the method.
  asio::awaitable<Result<Json, std::string>> invoke_tool(std::string agent_id, std::string name, Json args,
                                                         std::string idempotency_key);

  // False once the socket is closed, by either side, or has failed.
  bool is_open() const { return socket_.is_open(); }

  const std::set<std::string, std::less<>>& methods() const { return methods_; }
  bool advertises(std::string_view method) const { return methods_.contains(method); }

  friend asio::awaitable<Result<Json, std::string>> read_openclaw_frame(OpenClawRpcClient& client);

 private:
  OpenClawRpcClient(net::WebSocket socket, async::Clock& clock) : socket_(std::move(socket)), clock_(&clock) {}
  asio::awaitable<Result<Json, std::string>> read_response(std::string id, std::string method);

  net::WebSocket socket_;
  async::Clock* clock_;
  std::set<std::string, std::less<>> methods_;
  std::uint64_t next_request_ = 1;
};

// The next JSON value from the gateway: pongs are skipped, pings answered by the socket itself.
asio::awaitable<Result<Json, std::string>> read_openclaw_frame(OpenClawRpcClient& client);
// Frames until the "connect.challenge" event with a non-blank "/payload/nonce": that nonce,
// trimmed. No limit of its own.
asio::awaitable<Result<std::string, std::string>> await_openclaw_connect_challenge(OpenClawRpcClient& client);

}  // namespace wexo::openclaw
