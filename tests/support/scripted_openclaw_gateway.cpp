#include "tests/support/scripted_openclaw_gateway.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/race.hpp"
#include "tests/support/scripted_replies.hpp"

namespace wexo::testing {
namespace {

namespace asio = boost::asio;

// Method and path must both match, so "POST /health" is other and gets that route's reply, by
// default the 404.
OpenClawRoute route_of(std::string_view method, std::string_view path) {
  if (method == "GET" && path == "/health") return OpenClawRoute::health;
  if (method == "GET" && path == "/v1/models") return OpenClawRoute::models;
  if (method == "POST" && path == "/v1/chat/completions") return OpenClawRoute::chat_completions;
  return OpenClawRoute::other;
}

// The first three routes keep OpenClawReply's own status 200 and JSON content type and only gain a
// body.
std::map<OpenClawRoute, OpenClawReply> default_replies() {
  std::map<OpenClawRoute, OpenClawReply> replies;
  replies[OpenClawRoute::health].body = R"({"ok":true,"status":"live"})";
  replies[OpenClawRoute::models].body =
      R"({"object":"list","data":[{"id":"openclaw/main","object":"model","created":0,"owned_by":"openclaw"}]})";
  replies[OpenClawRoute::chat_completions].body =
      R"({"id":"chatcmpl-openclaw","object":"chat.completion","created":0,"model":"openclaw/main","choices":[)"
      R"({"index":0,"message":{"role":"assistant","content":"Hello from OpenClaw."},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})";
  replies[OpenClawRoute::other] = OpenClawReply{404, R"({"error":{"message":"Not Found"}})"};
  return replies;
}

}  // namespace

struct ScriptedOpenClawGateway::State {
  ScriptedReplies<OpenClawRoute, OpenClawReply, OpenClawRecordedRequest> replies{default_replies()};
  async::CancellationToken stopping;
  std::shared_ptr<ScriptedOpenClawRpc> rpc = std::make_shared<ScriptedOpenClawRpc>();

  // Upgrades return before replies.take(), so they use up no scripted reply and do not show in
  // requests().
  asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) {
    if (request.is_websocket_upgrade()) {
      net::WebSocketOptions options;
      options.report_pings = true;
      co_return net::accept_websocket([rpc = rpc](net::WebSocket socket) { return rpc->serve(std::move(socket)); },
                                      options);
    }
    const auto route = route_of(request.method, request.path());
    // The reply is taken before the delay, so a slow reply cannot swap places with that of a later
    // request.
    OpenClawReply reply = replies.take({route, request.method, request.target, request.headers, request.body});
    // Whichever side of the race ends first, the same response follows: stop() shortens the wait
    // but does not change the reply.
    if (reply.delay.count() > 0) {
      auto delayed = async::race(async::SystemClock::instance().sleep_for(reply.delay), stopping.cancelled());
      co_await std::move(delayed);
    }
    net::HttpResponse response;
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    // With no content_type, a "content-type" among the reply's own headers goes out as scripted.
    if (reply.content_type) response.headers.set("content-type", *reply.content_type);
    response.body = std::move(reply.body);
    co_return response;
  }
};

ScriptedOpenClawGateway::ScriptedOpenClawGateway(asio::any_io_executor executor)
    : state_(std::make_shared<State>()), stopped_(std::make_shared<std::promise<void>>()) {
  auto state = state_;
  auto bound = net::HttpServer::bind(executor, net::SocketAddress{"127.0.0.1", 0},
                                     [state](net::HttpRequest request) { return state->handle(std::move(request)); });
  // Throwing here means the destructor never runs, so stop() does not meet an empty server_.
  if (!bound) throw std::runtime_error("OpenClaw stand-in could not bind: " + bound.error().message);
  server_.emplace(std::move(bound).value());
  // The handler holds the promise itself, not the gateway, because it may run after stop() has
  // given up waiting. It ignores the exception, so a serve() that fails counts as stopped too.
  asio::co_spawn(executor, server_->serve(), [stopped = stopped_](std::exception_ptr, auto) { stopped->set_value(); });
}

ScriptedOpenClawGateway::~ScriptedOpenClawGateway() { stop(); }

// Runs once: the destructor calls it again after an explicit stop(), and a second get_future()
// would throw. Delays are cancelled before the shutdown so that handlers held in one can finish
// while the server drains. The wait ends after ten seconds at the latest, and it blocks, so call
// it from a thread the executor does not need.
void ScriptedOpenClawGateway::stop() {
  if (stopped_waited_) return;
  stopped_waited_ = true;
  state_->stopping.cancel();
  server_->shutdown();
  stopped_->get_future().wait_for(std::chrono::seconds(10));
}

std::string ScriptedOpenClawGateway::url() const { return "http://" + server_->local_address().to_string(); }
std::uint16_t ScriptedOpenClawGateway::port() const { return server_->local_address().port; }

void ScriptedOpenClawGateway::script(OpenClawRoute route, OpenClawReply reply) {
  state_->replies.script(route, std::move(reply));
}

void ScriptedOpenClawGateway::set_default(OpenClawRoute route, OpenClawReply reply) {
  state_->replies.set_default(route, std::move(reply));
}

ScriptedOpenClawRpc& ScriptedOpenClawGateway::rpc() { return *state_->rpc; }

std::vector<OpenClawRecordedRequest> ScriptedOpenClawGateway::requests() const { return state_->replies.recorded(); }

std::vector<OpenClawRecordedRequest> ScriptedOpenClawGateway::requests_to(OpenClawRoute route) const {
  return state_->replies.recorded_to(route);
}

bool ScriptedOpenClawGateway::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->replies.wait_for(count, timeout);
}

}  // namespace wexo::testing
