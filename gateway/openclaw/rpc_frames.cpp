// The frame layer of the OpenClaw RPC client: reading frames, numbering and sending requests, and
// finding each request's own response among everything else the gateway sends.

#include <limits>
#include <utility>

#include "common/async/timeout.hpp"
#include "common/json/member.hpp"
#include "common/json/pointer.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/openclaw/rpc_client.hpp"
#include "gateway/openclaw/rpc_texts.hpp"

namespace wexo::openclaw {
namespace {

bool is_string_equal(const Json& frame, std::string_view key, std::string_view wanted) {
  const Json* member = json::find_member(frame, key);
  return member != nullptr && member->is_string() && member->get_ref<const std::string&>() == wanted;
}

std::string rejection_message(const Json& frame) {
  const Json* raw = json::find_pointer(frame, "/error/message");
  std::string message;
  if (raw != nullptr && raw->is_string()) message = sanitize_rpc_error_message(raw->get_ref<const std::string&>());
  if (message.empty()) message = kRequestRejected;
  return message;
}

// The text of a socket failure seen while reading.
std::string receive_failure(const net::NetError& error) {
  if (error.code == net::NetErrc::closed) return std::string(kOpenClawClosed);
  if (error.code == net::NetErrc::too_large) return std::string(kOpenClawFrameTooLarge);
  return "OpenClaw Gateway receive failed: " + error.message;
}

}  // namespace

asio::awaitable<Result<Json, std::string>> read_openclaw_frame(OpenClawRpcClient& client) {
  for (;;) {
    auto receive = client.socket_.receive();
    auto received = co_await std::move(receive);
    if (!received) co_return unexpected(receive_failure(received.error()));
    switch (received->kind) {
      case net::WebSocketMessage::Kind::text:
      case net::WebSocketMessage::Kind::binary: {
        if (received->data.size() > kMaxOpenClawFrameBytes) co_return unexpected(std::string(kOpenClawFrameTooLarge));
        auto value = json::read_json(received->data);
        if (!value) co_return unexpected("OpenClaw Gateway returned invalid JSON: " + value.error().text());
        co_return std::move(value).value();
      }
      case net::WebSocketMessage::Kind::ping:  // answered by the socket with the same data
      case net::WebSocketMessage::Kind::pong: continue;
      case net::WebSocketMessage::Kind::close: co_return unexpected(std::string(kOpenClawClosed));
    }
  }
}

asio::awaitable<Result<Json, std::string>> OpenClawRpcClient::request(std::string method, Json params) {
  std::string id = "wexo-" + std::to_string(next_request_);
  if (next_request_ != std::numeric_limits<std::uint64_t>::max()) ++next_request_;
  Json frame = Json::object();
  frame["id"] = id;
  frame["method"] = method;
  frame["params"] = std::move(params);
  frame["type"] = "req";
  auto send = socket_.send_text(json::write_json(frame));
  auto sent = co_await std::move(send);
  if (!sent) {
    // A reply that broke the socket (one too large, say) can cut short the send's own completion:
    // the socket's last word, which comes at once from a failed socket, then says what happened.
    auto last_word = async::with_timeout(*clock_, kOpenClawRpcTimeout, socket_.receive());
    auto last = co_await std::move(last_word);
    if (last && !*last && last->error().code == net::NetErrc::too_large) {
      co_return unexpected(receive_failure(last->error()));
    }
    co_return unexpected("OpenClaw Gateway request failed: " + sent.error().message);
  }

  auto wait = async::with_timeout(*clock_, kOpenClawRpcTimeout, read_response(std::move(id), method));
  auto response = co_await std::move(wait);
  if (!response) co_return unexpected("OpenClaw " + method + " timed out");
  co_return std::move(response).value();
}

asio::awaitable<Result<Json, std::string>> OpenClawRpcClient::request_advertised(std::string method, Json params) {
  if (!advertises(method)) co_return unexpected("OpenClaw Gateway does not advertise required method " + method);
  auto call = request(std::move(method), std::move(params));
  co_return co_await std::move(call);
}

asio::awaitable<Result<Json, std::string>> OpenClawRpcClient::read_response(std::string id, std::string method) {
  for (;;) {
    auto read = read_openclaw_frame(*this);
    WEXO_CO_TRY(Json frame, co_await std::move(read));
    if (!is_string_equal(frame, "type", "res") || !is_string_equal(frame, "id", id)) continue;
    const Json* ok = json::find_member(frame, "ok");
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
      Json* payload = json::find_member(frame, "payload");
      co_return payload != nullptr ? std::move(*payload) : Json();
    }
    const std::string message = rejection_message(frame);
    const Json* code = json::find_pointer(frame, "/error/details/code");
    if (method == "connect" && code != nullptr && code->is_string() &&
        code->get_ref<const std::string&>() == "PAIRING_REQUIRED") {
      co_return unexpected(openclaw_connect_error_message(frame, message));
    }
    co_return unexpected("OpenClaw " + method + " failed: " + message);
  }
}

}  // namespace wexo::openclaw
