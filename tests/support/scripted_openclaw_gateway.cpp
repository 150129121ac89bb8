#include "tests/support/scripted_openclaw_gateway.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/race.hpp"

namespace wexo::testing {
namespace {

namespace asio = boost::asio;

OpenClawRoute route_of(std::string_view method, std::string_view path) {
  if (method == "GET" && path == "/health") return OpenClawRoute::health;
  if (method == "GET" && path == "/v1/models") return OpenClawRoute::models;
  if (method == "POST" && path == "/v1/chat/completions") return OpenClawRoute::chat_completions;
  return OpenClawRoute::other;
}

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
  mutable std::mutex mutex;
  mutable std::condition_variable recorded_cv;
  std::map<OpenClawRoute, std::deque<OpenClawReply>> scripts;
  std::map<OpenClawRoute, OpenClawReply> defaults = default_replies();
  std::vector<OpenClawRecordedRequest> recorded;
  async::CancellationToken stopping;

  OpenClawReply next_reply(net::HttpRequest& request) {
    const auto route = route_of(request.method, request.path());
    std::lock_guard lock(mutex);
    recorded.push_back(OpenClawRecordedRequest{route, request.method, request.target, request.headers, request.body});
    recorded_cv.notify_all();
    auto& queue = scripts[route];
    if (queue.empty()) return defaults[route];
    OpenClawReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }

  asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) {
    OpenClawReply reply = next_reply(request);
    if (reply.delay.count() > 0) {
      auto delayed = async::race(async::SystemClock::instance().sleep_for(reply.delay), stopping.cancelled());
      co_await std::move(delayed);
    }
    net::HttpResponse response;
    response.status = reply.status;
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
  if (!bound) throw std::runtime_error("OpenClaw stand-in could not bind: " + bound.error().message);
  server_.emplace(std::move(bound).value());
  asio::co_spawn(executor, server_->serve(), [stopped = stopped_](std::exception_ptr, auto) { stopped->set_value(); });
}

ScriptedOpenClawGateway::~ScriptedOpenClawGateway() { stop(); }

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
  std::lock_guard lock(state_->mutex);
  state_->scripts[route].push_back(std::move(reply));
}

void ScriptedOpenClawGateway::set_default(OpenClawRoute route, OpenClawReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->defaults[route] = std::move(reply);
}

std::vector<OpenClawRecordedRequest> ScriptedOpenClawGateway::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<OpenClawRecordedRequest> ScriptedOpenClawGateway::requests_to(OpenClawRoute route) const {
  std::lock_guard lock(state_->mutex);
  std::vector<OpenClawRecordedRequest> out;
  for (const auto& request : state_->recorded) {
    if (request.route == route) out.push_back(request);
  }
  return out;
}

bool ScriptedOpenClawGateway::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->recorded_cv.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

}  // namespace wexo::testing
