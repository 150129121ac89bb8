#pragma once
// A scriptable OpenAI-compatible model server on 127.0.0.1 for tests of model clients.
//
//   MockOpenAiServer server(io.executor());
//   server.script(MockRoute::chat_completions, {.status = 429, .body = R"({"error":{}})"});
//   ... point a client at server.base_url() + "/v1" ...
//   auto seen = server.requests_to(MockRoute::chat_completions);
//
// Routes match by the end of the path, so any prefix ("/v1", "/openai/v1") works:
// GET .../models, POST .../chat/completions, .../embeddings, .../audio/transcriptions (multipart,
// parts recorded) and .../text-to-speech/{voice}. Each request takes the next scripted reply of
// its route, or the route's default (an OpenAI-shaped success) once the script is used up.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/clock.hpp"
#include "common/net/http_server.hpp"
#include "common/net/multipart.hpp"

namespace wexo::testing {

enum class MockRoute { models, chat_completions, embeddings, audio_transcriptions, text_to_speech, unknown };

struct MockReply {
  int status = 200;
  std::string body;
  net::HttpHeaders headers;  // content-type defaults to application/json
  std::chrono::milliseconds delay{0};
  bool without_content_type = false;  // send no content-type at all
};

struct RecordedRequest {
  MockRoute route = MockRoute::unknown;
  std::string method;
  std::string target;
  std::string path;
  net::HttpHeaders headers;
  std::string body;
  net::SocketAddress peer;
  std::vector<net::MultipartPart> multipart;  // a multipart/form-data body's parts
  std::string voice;                          // text-to-speech only
};

class MockOpenAiServer {
 public:
  // Scripted delays pass on `clock` (the system clock when null).
  explicit MockOpenAiServer(boost::asio::any_io_executor executor, std::optional<net::ServerTls> tls = std::nullopt,
                            async::Clock* clock = nullptr);
  ~MockOpenAiServer();
  MockOpenAiServer(const MockOpenAiServer&) = delete;
  MockOpenAiServer& operator=(const MockOpenAiServer&) = delete;

  // "http://127.0.0.1:PORT" (https with TLS), without a path.
  std::string base_url() const;
  net::SocketAddress address() const;

  // Queues a reply for the next request of `route`.
  void script(MockRoute route, MockReply reply);
  // Replaces the reply given once the route's script is used up.
  void set_default(MockRoute route, MockReply reply);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(MockRoute route) const;
  // Waits until at least `count` requests were recorded; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops serving and waits until the server has drained.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::optional<net::HttpServer> server_;
  std::string scheme_;
  std::shared_ptr<std::promise<void>> stopped_;
  bool stopped_waited_ = false;
};

}  // namespace wexo::testing
