/*
 * Serves scripted replies in place of an OpenAI-compatible API on a loopback port that the system
 * picks. Each request is matched to a route, recorded, and answered with the reply that
 * ScriptedReplies hands out for it, after an optional delay. The test's calls and the request
 * handler meet in one shared State, which holds the script and the records. The constructor binds
 * and starts serving; stop, also run by the destructor, shuts the server down and waits for the
 * serving task to end.
 */
#include "tests/support/mock_openai_server.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

#include "tests/support/scripted_replies.hpp"

namespace wexo::testing {
namespace {

namespace asio = boost::asio;

struct RouteMatch {
  MockRoute route = MockRoute::unknown;
  std::string voice;
};

// Matches the end of the path, so a test may put any prefix such as /v1 in its base URL. A known
// path with the wrong method is unknown.
RouteMatch match_route(std::string_view method, std::string_view path) {
  constexpr std::string_view tts = "/text-to-speech/";
  if (method == "GET" && path.ends_with("/models")) return {MockRoute::models, {}};
  if (method != "POST") return {};
  if (path.ends_with("/chat/completions")) return {MockRoute::chat_completions, {}};
  if (path.ends_with("/embeddings")) return {MockRoute::embeddings, {}};
  if (path.ends_with("/audio/transcriptions")) return {MockRoute::audio_transcriptions, {}};
  // For "/v1/text-to-speech/alice" the marker is found at 3 and is 16 long, so the voice starts at
  // 19: "alice". An empty voice, or one with a further slash as in "alice/stream", falls through
  // to unknown.
  if (const auto at = path.rfind(tts); at != std::string_view::npos && at + tts.size() < path.size()) {
    const auto voice = path.substr(at + tts.size());
    if (voice.find('/') == std::string_view::npos) return {MockRoute::text_to_speech, std::string(voice)};
  }
  return {};
}

// Sets no content type; handle fills in application/json for such replies.
MockReply json_reply(std::string body) { return MockReply{200, std::move(body), {}, {}, false}; }

// The starting reply of every route, so a test scripts only what it cares about. The unknown route
// answers 404 with an error body, which makes a wrong URL show up as an API error.
std::map<MockRoute, MockReply> default_replies() {
  std::map<MockRoute, MockReply> replies;
  replies[MockRoute::models] =
      json_reply(R"({"object":"list","data":[{"id":"mock-model","object":"model","created":0,"owned_by":"mock"}]})");
  replies[MockRoute::chat_completions] = json_reply(
      R"({"id":"chatcmpl-mock","object":"chat.completion","created":0,"model":"mock-model","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":"Hello from the mock."},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":1,"completion_tokens":4,"total_tokens":5}})");
  replies[MockRoute::embeddings] =
      json_reply(R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":[0.0,0.5,1.0]}],)"
                 R"("model":"mock-embedding","usage":{"prompt_tokens":1,"total_tokens":1}})");
  replies[MockRoute::audio_transcriptions] = json_reply(R"({"text":"mock transcription"})");
  replies[MockRoute::text_to_speech] = MockReply{200, "mock-audio-bytes", {{"content-type", "audio/mpeg"}}, {}, false};
  replies[MockRoute::unknown] =
      MockReply{404,
                R"({"error":{"message":"Unknown request URL","type":"invalid_request_error","code":"unknown_url"}})",
                {},
                {},
                false};
  return replies;
}

}  // namespace

// Held by shared_ptr, because the request handler keeps its own reference and may still be running
// when the MockOpenAiServer is gone.
struct MockOpenAiServer::State {
  async::Clock* clock = nullptr;
  ScriptedReplies<MockRoute, MockReply, RecordedRequest> replies{default_replies()};

  asio::awaitable<net::HttpResponse> handle(net::HttpRequest request) {
    const auto match = match_route(request.method, request.path());
    RecordedRequest record;
    record.route = match.route;
    record.voice = match.voice;
    record.method = request.method;
    record.target = request.target;
    record.path = std::string(request.path());
    record.headers = request.headers;
    record.body = request.body;
    record.peer = request.peer;
    // A form that does not parse is no error here: the record's multipart field stays as it was,
    // and the raw body is kept either way.
    if (auto type = request.headers.get("content-type"); type && type->starts_with("multipart/")) {
      if (auto parts = net::parse_multipart_form(*type, request.body)) record.multipart = std::move(parts).value();
    }
    // The request is handed over before the delay, so a test can see it while its reply is still
    // held back.
    MockReply reply = replies.take(std::move(record));
    // Suspends just this request's coroutine, on the clock the test chose; a reply without delay
    // never touches the clock.
    if (reply.delay.count() > 0) co_await clock->sleep_for(reply.delay);
    net::HttpResponse response;
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    // This flag wins over the scripted headers: a content type given there is removed too.
    // Otherwise a scripted one is kept, as for the audio reply, and JSON is the fallback.
    if (reply.without_content_type) {
      response.headers.remove("content-type");
    } else if (!response.headers.contains("content-type")) {
      response.headers.add("content-type", "application/json");
    }
    response.body = std::move(reply.body);
    co_return response;
  }
};

MockOpenAiServer::MockOpenAiServer(asio::any_io_executor executor, std::optional<net::ServerTls> tls,
                                   async::Clock* clock)
    : state_(std::make_shared<State>()),
      scheme_(tls ? "https" : "http"),
      stopped_(std::make_shared<std::promise<void>>()) {
  // Without a clock of the test's own, delays pass in real time.
  state_->clock = clock ? clock : &async::SystemClock::instance();
  auto state = state_;
  // Port 0 lets the system choose, so servers of parallel tests do not collide; base_url and
  // address read the port back. The handler captures the local copy of the state, not `this`.
  auto bound = net::HttpServer::bind(
      executor, net::SocketAddress{"127.0.0.1", 0},
      [state](net::HttpRequest request) { return state->handle(std::move(request)); }, {}, std::move(tls));
  if (!bound) throw std::runtime_error("mock server could not bind: " + bound.error().message);
  server_.emplace(std::move(bound).value());
  // The completion handler shares the promise, so it can still set it if stop gave up waiting and
  // the members are gone.
  asio::co_spawn(executor, server_->serve(), [stopped = stopped_](std::exception_ptr, auto) { stopped->set_value(); });
}

MockOpenAiServer::~MockOpenAiServer() { stop(); }

void MockOpenAiServer::stop() {
  // A promise hands out its future once and a second get_future throws, so an explicit stop
  // followed by the destructor must return here.
  if (stopped_waited_) return;
  stopped_waited_ = true;
  server_->shutdown();
  // Blocks the calling thread, so another thread has to run the executor; otherwise the serving
  // task cannot finish and the whole ten seconds pass.
  stopped_->get_future().wait_for(std::chrono::seconds(10));
}

// Ends after the address, with no path; the caller appends a prefix if it wants one.
std::string MockOpenAiServer::base_url() const { return scheme_ + "://" + server_->local_address().to_string(); }
net::SocketAddress MockOpenAiServer::address() const { return server_->local_address(); }

void MockOpenAiServer::script(MockRoute route, MockReply reply) { state_->replies.script(route, std::move(reply)); }

void MockOpenAiServer::set_default(MockRoute route, MockReply reply) {
  state_->replies.set_default(route, std::move(reply));
}

std::vector<RecordedRequest> MockOpenAiServer::requests() const { return state_->replies.recorded(); }

std::vector<RecordedRequest> MockOpenAiServer::requests_to(MockRoute route) const {
  return state_->replies.recorded_to(route);
}

bool MockOpenAiServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->replies.wait_for(count, timeout);
}

}  // namespace wexo::testing
