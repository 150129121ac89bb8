/*
 * Plays the gateway side of a WebSocket conversation from a script. The constructor connects and
 * starts read_loop on the executor, which records each text frame and answers each `agent.invoke`
 * with the next scripted answer. Test threads look at the records through State, guarded by its
 * mutex, and sleep on its condition variable until something changes. Calls that send or close
 * start a coroutine on the executor and block for its outcome, so another thread has to be running
 * that executor.
 */
#include "tests/support/scripted_gateway_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::testing {

namespace asio = boost::asio;

// Shared by the client and its coroutines, which each hold a shared_ptr, so a read loop still
// pending when the client is destroyed keeps valid state. The mutex covers the records, the script
// and `ended`; `executor` and `socket` are set in the constructor before the loop starts and are
// used without it.
struct ScriptedGatewayClient::State {
  asio::any_io_executor executor;
  net::WebSocket socket;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Json> frames;
  std::vector<std::string> pongs;
  std::deque<GatewayAnswer> answers;
  GatewayAnswer otherwise;
  std::optional<net::WebSocketMessage> close_frame;
  bool ended = false;

  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    changed.notify_all();
  }

  // Takes scripted answers in order and falls back to `otherwise` once they run out. With answers
  // {error, silence}, the first invoke gets an error, the second nothing, and the third and later
  // ones get `otherwise`.
  GatewayAnswer next_answer() {
    std::lock_guard lock(mutex);
    if (answers.empty()) return otherwise;
    GatewayAnswer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

namespace {

// The invoke's own `id` is echoed so the peer can match the response to its request; error_frame
// does the same with `ok` false.
std::string result_frame(const Json& invoke, const Json& output) {
  Json payload = Json::object();
  payload["channelId"] = invoke_channel_id(invoke);
  payload["output"] = output;
  Json frame = Json::object();
  frame["type"] = "res";
  frame["id"] = frame_id(invoke);
  frame["ok"] = true;
  frame["payload"] = std::move(payload);
  return json::write_json(frame);
}

std::string error_frame(const Json& invoke, const std::string& message) {
  Json details = Json::object();
  details["channelId"] = invoke_channel_id(invoke);
  Json error = Json::object();
  error["code"] = "AGENT_FAILED";
  error["message"] = message;
  error["details"] = std::move(details);
  Json frame = Json::object();
  frame["type"] = "res";
  frame["id"] = frame_id(invoke);
  frame["ok"] = false;
  frame["error"] = std::move(error);
  return json::write_json(frame);
}

std::string activity_frame(const Json& invoke) {
  Json payload = Json::object();
  // The event frame has no `id` of its own, so the request it belongs to is named inside the
  // payload.
  payload["requestId"] = frame_id(invoke);
  payload["channelId"] = invoke_channel_id(invoke);
  Json frame = Json::object();
  frame["type"] = "event";
  frame["event"] = "agent.invocationActivity";
  frame["payload"] = std::move(payload);
  return json::write_json(frame);
}

bool is_invoke(const Json& frame) {
  // is_object() has to come first, because read_loop also passes on frames that are plain JSON
  // strings.
  return frame.is_object() && frame.value("type", "") == "req" && frame.value("method", "") == "agent.invoke";
}

// The send result is dropped on purpose: a peer that has gone away is noticed by the next
// receive() in read_loop.
asio::awaitable<void> send_on(net::WebSocket& socket, std::string text) {
  auto sending = socket.send_text(std::move(text));
  (void)co_await std::move(sending);
}

// Consumes one script entry per invoke, whatever its kind. The frames are built first and sent
// afterwards one by one, so they keep their order.
asio::awaitable<void> answer(std::shared_ptr<ScriptedGatewayClient::State> state, Json invoke) {
  GatewayAnswer next = state->next_answer();
  std::vector<std::string> texts;
  switch (next.kind) {
    case GatewayAnswer::Kind::result: texts.push_back(result_frame(invoke, next.output)); break;
    case GatewayAnswer::Kind::error: texts.push_back(error_frame(invoke, next.message)); break;
    case GatewayAnswer::Kind::activity:
      // Only activity events go out here, `count` of them and no final response, so the invoke
      // stays open; send_result() can finish it later.
      for (int i = 0; i < next.count; ++i) texts.push_back(activity_frame(invoke));
      break;
    case GatewayAnswer::Kind::close: {
      // 1000 is the WebSocket code for a normal closure.
      std::optional<net::WebSocketCloseStatus> status(std::in_place, net::WebSocketCloseStatus{1000, ""});
      auto closing = state->socket.close(std::move(status));
      (void)co_await std::move(closing);
      co_return;
    }
    case GatewayAnswer::Kind::silence: break;
  }
  for (std::string& text : texts) {
    auto sending = send_on(state->socket, std::move(text));
    co_await std::move(sending);
  }
}

// Runs until receive() fails or a close frame arrives, and both ways lead to the `ended` update at
// the bottom.
asio::awaitable<void> read_loop(std::shared_ptr<ScriptedGatewayClient::State> state) {
  for (;;) {
    auto received = co_await state->socket.receive();
    if (!received) break;
    net::WebSocketMessage message = std::move(received).value();
    if (message.kind == net::WebSocketMessage::Kind::close) {
      // Stored before `ended` is set, so once wait_closed() returns true a received close frame is
      // already visible.
      state->update([&] { state->close_frame = message; });
      break;
    }
    if (message.kind == net::WebSocketMessage::Kind::pong) {
      state->update([&] { state->pongs.push_back(message.data); });
      continue;
    }
    if (message.kind != net::WebSocketMessage::Kind::text) continue;
    auto parsed = json::read_json(message.data);
    // Text that does not parse is kept as a JSON string holding the raw message, so tests can
    // still see it among the frames.
    Json frame = parsed ? std::move(parsed).value() : Json(message.data);
    // Recorded before the answer is sent, so a test can see the invoke even when its answer is
    // silence or a close.
    state->update([&] { state->frames.push_back(frame); });
    if (is_invoke(frame)) {
      auto answering = answer(state, std::move(frame));
      // The next frame is read only after this answer has been sent, so answers leave in the order
      // of their invokes.
      co_await std::move(answering);
    }
  }
  // Wakes waiters even when no more frames will come, so they need not sit out their timeout.
  state->update([&] { state->ended = true; });
}

template <class T>
T run_here(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  // Bridges a coroutine to a blocking call. Calling this from the only thread that runs the
  // executor would deadlock, because get() blocks the thread the task needs.
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr error, T value) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return future.get();
}

// Reduces a send to whether it succeeded. True says nothing about the peer having handled the
// message.
asio::awaitable<bool> sent(asio::awaitable<Result<void, net::NetError>> sending) {
  auto result = co_await std::move(sending);
  co_return result.has_value();
}

}  // namespace

// A missing `id` gives an empty string, whereas invoke_channel_id() throws when `params` or
// `channelId` is absent.
std::string frame_id(const Json& frame) { return frame.value("id", ""); }

std::uint64_t invoke_channel_id(const Json& frame) { return frame.at("params").at("channelId").get<std::uint64_t>(); }

ScriptedGatewayClient::ScriptedGatewayClient(asio::any_io_executor executor, std::string url,
                                             ScriptedGatewayOptions options)
    : state_(std::make_shared<State>()) {
  state_->executor = executor;
  // The script is in place before read_loop starts, so even an invoke that arrives at once finds
  // it. No lock is needed while nothing else holds the state.
  state_->answers.assign(options.answers.begin(), options.answers.end());
  state_->otherwise = options.otherwise;
  // Overrides whatever the caller put in the options.
  options.client.socket.report_pings = true;
  auto connected = run_here(executor, net::connect_websocket(std::move(url), std::move(options.client)));
  if (!connected) throw std::runtime_error("scripted gateway could not connect: " + connected.error().message);
  state_->socket = std::move(connected).value();
  asio::co_spawn(executor, read_loop(state_), asio::detached);
}

ScriptedGatewayClient::~ScriptedGatewayClient() {
  close();
  // Gives the read loop time to finish. The result is ignored, since the loop holds its own
  // reference to the state.
  wait_closed(std::chrono::seconds(5));
}

std::vector<Json> ScriptedGatewayClient::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

// Keeps arrival order and skips entries that are not objects, such as text that failed to parse.
std::vector<Json> request_frames(const std::vector<Json>& frames, const std::string& method) {
  std::vector<Json> out;
  for (const Json& frame : frames) {
    if (frame.is_object() && frame.value("type", "") == "req" && frame.value("method", "") == method)
      out.push_back(frame);
  }
  return out;
}

std::vector<Json> event_frames(const std::vector<Json>& frames, const std::string& name) {
  std::vector<Json> out;
  for (const Json& frame : frames) {
    if (frame.is_object() && frame.value("type", "") == "event" && frame.value("event", "") == name)
      out.push_back(frame);
  }
  return out;
}

std::vector<Json> ScriptedGatewayClient::requests(const std::string& method) const {
  // Filters a copy of the frames, so the mutex is not held while they are searched and read_loop
  // can go on recording.
  return request_frames(frames(), method);
}

std::vector<Json> ScriptedGatewayClient::events(const std::string& name) const { return event_frames(frames(), name); }

bool ScriptedGatewayClient::wait_for(const std::function<bool(const std::vector<Json>&)>& done,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // `done` runs with the mutex held, so it must use the frames it is given; calling frames() or
  // requests() from it would deadlock. It is asked again after the wait because `ended` also stops
  // the wait: if it wants two frames and the connection ends after one, the result is false
  // straight away.
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->frames) || state_->ended; }) &&
         done(state_->frames);
}

bool ScriptedGatewayClient::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->ended; });
}

std::optional<net::WebSocketMessage> ScriptedGatewayClient::close_frame() const {
  // Empty when the connection ended without a close frame, so wait_closed() returning true does
  // not imply a value here.
  std::lock_guard lock(state_->mutex);
  return state_->close_frame;
}

std::vector<std::string> ScriptedGatewayClient::pongs() const {
  std::lock_guard lock(state_->mutex);
  return state_->pongs;
}

bool ScriptedGatewayClient::send_text(std::string text) {
  return run_here(state_->executor, sent(state_->socket.send_text(std::move(text))));
}

bool ScriptedGatewayClient::send_binary(std::string bytes) {
  return run_here(state_->executor, sent(state_->socket.send_binary(std::move(bytes))));
}

bool ScriptedGatewayClient::send_ping(std::string payload) {
  return run_here(state_->executor, sent(state_->socket.send_ping(std::move(payload))));
}

bool ScriptedGatewayClient::send_activity(const Json& invoke) { return send_text(activity_frame(invoke)); }

bool ScriptedGatewayClient::send_result(const Json& invoke, const Json& output) {
  return send_text(result_frame(invoke, output));
}

// The close holds the state, so the wait below may give up without leaving the socket to a finished
// client. A close ends within the socket's close timeout (5 s) and a little more, whatever the peer
// does; one still pending after 10 s is a fault of the socket, reported as a test failure rather than
// a hung teardown.
namespace {
// `done` is shared because close() may have given up and returned before set_value() runs. It is
// set whether or not the close succeeded, so the waiter learns only that it finished.
asio::awaitable<void> close_socket(std::shared_ptr<ScriptedGatewayClient::State> state,
                                   std::shared_ptr<std::promise<void>> done) {
  auto closing = state->socket.close(net::WebSocketCloseStatus{1000, ""});
  (void)co_await std::move(closing);
  done->set_value();
}
}  // namespace

void ScriptedGatewayClient::close() {
  // Makes a repeated call harmless, such as the destructor's after a test has closed the socket
  // itself.
  if (!state_->socket.is_open()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(state_->executor, close_socket(state_, done), asio::detached);
  if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // ADD_FAILURE marks the test as failed without leaving the function or throwing, so it can be
    // used on the way through the destructor.
    ADD_FAILURE() << "the scripted gateway's WebSocket close did not finish in 10 s";
  }
}

}  // namespace wexo::testing
