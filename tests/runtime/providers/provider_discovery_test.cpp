// The provider probe against the mock OpenAI-compatible server on loopback, and provider kind labels.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/async/clock.hpp"
#include "runtime/providers/provider_discovery.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::runtime {
namespace provider_discovery_test {

using namespace std::chrono_literals;
using wexo::testing::MockOpenAiServer;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;

// Runs probe_provider_models against servers on loopback and checks provider_kind_labels as a
// plain function. The fixture puts the mock server on the same executor as the probe; its tests
// set up an answer where they need one, run the probe to its result and then read the requests the
// mock recorded. The time limit test uses a silent server and a manual clock instead, so the limit
// passes without a real wait.
MockReply reply(int status, std::string body) {
  MockReply out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

class ProviderProbeTest : public ::testing::Test {
 protected:
  Result<void, std::string> probe(std::string base, std::optional<std::string> token) {
    return io.run(probe_provider_models(std::move(base), std::move(token)));
  }

  // Must stay declared before mock, whose initialiser calls io.executor(). Members are destroyed
  // in reverse order, so the server also goes before the executor it uses.
  wexo::testing::TestIo io;
  MockOpenAiServer mock{io.executor()};
};

TEST_F(ProviderProbeTest, AsksForTheModelListUnderTheBaseUrl) {
  // The trailing slash and the spaces round the token are deliberate input: the target must be
  // "/v1/models", not "/v1//models", and the header must hold the trimmed token.
  auto probed = probe(mock.base_url() + "/v1/", " tok ");
  ASSERT_TRUE(probed) << probed.error();
  auto seen = mock.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer tok");
  EXPECT_TRUE(seen[0].body.empty());

  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    ASSERT_TRUE(probe(mock.base_url() + "/v1", token));
    EXPECT_FALSE(mock.requests().back().headers.contains("authorization"));
  }
}

TEST_F(ProviderProbeTest, OutcomesFollowTheStatusOfTheAnswer) {
  struct Case {
    MockReply answer;
    std::string failure;  // empty: success
  };
  MockReply redirect = reply(301, "");
  redirect.headers.add("location", "/v2/models");
  // A success status is enough, as the body "not even json" shows: the probe does not require a
  // readable model list. A redirect counts as a failure.
  const std::vector<Case> cases = {
      {reply(204, ""), ""},
      {reply(200, "not even json"), ""},
      {reply(401, R"({"error":{"message":"Invalid key"}})"), "provider probe failed: Invalid key"},
      {reply(500, "<html><body>oops</body></html>"), "provider probe failed: HTTP 500"},
      {redirect, "provider probe failed: HTTP 301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    mock.script(MockRoute::models, c.answer);
    auto probed = probe(mock.base_url() + "/v1", std::nullopt);
    EXPECT_EQ(probed ? std::string() : probed.error(), c.failure);
  }
  // Five cases must leave five requests; following the 301 to /v2/models would add a sixth.
  EXPECT_EQ(mock.requests().size(), cases.size()) << "the redirect is not followed";
}

TEST_F(ProviderProbeTest, RefusesBeforeAnyRequest) {
  EXPECT_EQ(probe("HTTP://127.0.0.1:1/v1", std::nullopt).error(), "provider URL must use http or https");
  // This probe aims at the running mock, so the empty request log shows that the key was refused
  // before sending. Its error carries the probe prefix, while the URL error above stands alone.
  EXPECT_EQ(probe(mock.base_url(), "a\r\nX-Injected: 1").error(),
            "provider probe failed: provider API key contains characters a header cannot hold");
  EXPECT_TRUE(mock.requests().empty());
}

TEST_F(ProviderProbeTest, AClosedPortFailsWithTheClientsText) {
  // Taken before stop, so the probe targets a port that was just in use and is now closed.
  const std::string base = mock.base_url();
  mock.stop();
  auto probed = probe(base, std::nullopt);
  ASSERT_FALSE(probed);
  EXPECT_TRUE(probed.error().starts_with("provider probe failed: ")) << probed.error();
  // The client's wording is left open; some text just has to follow the prefix.
  EXPECT_GT(probed.error().size(), std::string("provider probe failed: ").size());
}

TEST(ProviderProbe, AServerThatNeverAnswersFailsAtTheTenSecondLimit) {
  wexo::testing::TestIo io;
  wexo::testing::SilentServer silent;
  async::ManualClock clock;
  auto done =
      io.spawn(probe_provider_models("http://127.0.0.1:" + std::to_string(silent.port()), std::nullopt, &clock));
  // The probe must already be sleeping on the clock. Advancing earlier would shift the start of
  // its limit, and the two steps below would no longer add up to it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  std::this_thread::sleep_for(50ms);  // lets the connection and the request go out
  clock.advance(PROBE_TIMEOUT_SECS - 1ms);
  // The clock stands 1 ms short of the limit here. The next advance lands exactly on it, and the
  // probe must then finish; the 5 s below only bounds the real wait.
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout) << "still waiting just before the limit";
  clock.advance(1ms);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  auto probed = done.get();
  ASSERT_FALSE(probed);
  EXPECT_TRUE(probed.error().starts_with("provider probe failed: ")) << probed.error();
  EXPECT_NE(probed.error().find("timed out"), std::string::npos) << probed.error();
}

TEST(ProviderKindLabels, EnabledTypedEntriesGiveOneLabelEachInKeyOrder) {
  struct Case {
    std::map<std::string, ProviderKindEntry> entries;
    std::vector<std::string> labels;
  };
  // Disabled entries and those without a type give no label, and equal labels are not merged. The
  // map sorts its keys, so entries written d, c, b, a come out as a, b, c, d. Kinds match by case:
  // "openai-compatible" gets the "local" label, while "OpenAI-compatible" passes through
  // unchanged.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"a", {false, "llama"}}, {"b", {true, std::nullopt}}}, {}},
      {{{"x", {true, "openai-compatible"}}, {"y", {true, "openai-compatible"}}},
       {"local OpenAI-compatible", "local OpenAI-compatible"}},
      {{{"d", {true, "OpenAI-compatible"}},
        {"c", {true, "llama"}},
        {"b", {true, "local-whisper"}},
        {"a", {true, "openclaw"}}},
       {"openclaw", "whisper.cpp", "llama.cpp", "OpenAI-compatible"}},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_kind_labels(c.entries), c.labels);
}

}  // namespace provider_discovery_test
}  // namespace wexo::runtime
