// The OpenAI-compatible mock used by model-client tests: routes, scripts, delays and records.

#include <gtest/gtest.h>

#include <thread>

#include "common/async/clock.hpp"
#include "common/net/http_client.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {
namespace mock_openai_server_test {

using namespace std::chrono_literals;

// Drives the mock server through a real HttpClient and checks both the replies and the requests
// the mock recorded. A test builds a request with the helper here, sends it to mock.base_url()
// plus a path, and waits with io.run(), or uses io.spawn() when it must act while the reply is
// pending. Scripts are queued on the mock before the requests they answer.
net::HttpClientRequest request(std::string method, std::string url, std::string body = {}) {
  net::HttpClientRequest out;
  out.method = std::move(method);
  out.url = std::move(url);
  out.body = std::move(body);
  return out;
}

TEST(MockOpenAiServer, AnswersEveryRouteWithItsDefaultUnderAnyPrefix) {
  // The mock and the client both use this object's executor, so it is declared first and thus
  // destroyed last.
  TestIo io;
  MockOpenAiServer mock(io.executor());
  net::HttpClient client(io.executor());
  struct Case {
    std::string method;
    std::string path;
    MockRoute route;
    int status;
    std::string body_part;
    std::string content_type;
  };
  // A route is matched by method and by the end of the path, whatever prefix comes before it. GET
  // on chat/completions and a speech path without a voice therefore both count as unknown and get
  // 404.
  const std::vector<Case> cases = {
      {"GET", "/v1/models", MockRoute::models, 200, "\"mock-model\"", "application/json"},
      {"POST", "/openai/v1/chat/completions", MockRoute::chat_completions, 200, "Hello from the mock.",
       "application/json"},
      {"POST", "/embeddings", MockRoute::embeddings, 200, "\"embedding\":[0.0,0.5,1.0]", "application/json"},
      {"POST", "/v1/audio/transcriptions", MockRoute::audio_transcriptions, 200, "mock transcription",
       "application/json"},
      {"POST", "/v1/text-to-speech/alloy", MockRoute::text_to_speech, 200, "mock-audio-bytes", "audio/mpeg"},
      {"GET", "/v1/chat/completions", MockRoute::unknown, 404, "unknown_url", "application/json"},
      {"POST", "/v1/text-to-speech/", MockRoute::unknown, 404, "unknown_url", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto response = io.run(client.send(request(c.method, mock.base_url() + c.path)));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_NE(response->body.find(c.body_part), std::string::npos) << response->body;
    EXPECT_EQ(response->headers.get("content-type"), c.content_type);
    const auto seen = mock.requests();
    ASSERT_FALSE(seen.empty());
    // io.run() has finished the exchange by now, so the last record belongs to this case. Unknown
    // routes are recorded too.
    EXPECT_EQ(seen.back().route, c.route);
    EXPECT_EQ(seen.back().path, c.path);
  }
  // Two speech paths were sent, but the one without a voice was filed under unknown, which leaves
  // one here.
  ASSERT_EQ(mock.requests_to(MockRoute::text_to_speech).size(), 1u);
  EXPECT_EQ(mock.requests_to(MockRoute::text_to_speech)[0].voice, "alloy");
}

TEST(MockOpenAiServer, ServesScriptedRepliesInOrderThenTheDefault) {
  TestIo io;
  MockOpenAiServer mock(io.executor());
  // This reply sets no content type and is served as application/json; the next one names
  // text/plain and keeps it. The third request finds the queue empty and gets the default 200.
  mock.script(MockRoute::chat_completions,
              {.status = 429, .body = R"({"error":{"message":"slow down"}})", .headers = {{"retry-after", "3"}}});
  mock.script(MockRoute::chat_completions,
              {.status = 500, .body = "oops", .headers = {{"content-type", "text/plain"}}});
  net::HttpClient client(io.executor());
  const std::string url = mock.base_url() + "/v1/chat/completions";
  // Each exchange completes before the next starts, so n matches the place in the queue.
  auto first = io.run(client.send(request("POST", url, R"({"n":1})")));
  auto second = io.run(client.send(request("POST", url, R"({"n":2})")));
  auto third = io.run(client.send(request("POST", url, R"({"n":3})")));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 429);
  EXPECT_EQ(first->headers.get("retry-after"), "3");
  EXPECT_EQ(first->headers.get("content-type"), "application/json");
  EXPECT_EQ(second->status, 500);
  EXPECT_EQ(second->headers.get("content-type"), "text/plain");
  EXPECT_EQ(third->status, 200);
  const auto seen = mock.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, R"({"n":2})");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].peer.ip, "127.0.0.1");
}

TEST(MockOpenAiServer, DelaysRepliesOnItsClock) {
  TestIo io;
  async::ManualClock clock;
  MockOpenAiServer mock(io.executor(), std::nullopt, &clock);
  mock.script(MockRoute::embeddings, {.body = R"({"data":[]})", .delay = 2s});
  net::HttpClient client(io.executor());
  // Spawned, not run: the reply depends on the clock being advanced further down, so waiting here
  // would block the test.
  auto pending = io.spawn(client.send(request("POST", mock.base_url() + "/v1/embeddings")));
  ASSERT_TRUE(mock.wait_for_requests(1));
  // Having received the request is not enough. The clock may move only once the mock is asleep on
  // it, or the two seconds could pass before the delay begins.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // These 100 ms are real time and show that the reply is held by the manual clock. The 5 s below
  // are real as well and turn a lost wake-up into a failure instead of a hang.
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  clock.advance(2s);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto response = pending.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"data":[]})");
}

}  // namespace mock_openai_server_test
}  // namespace wexo::testing
