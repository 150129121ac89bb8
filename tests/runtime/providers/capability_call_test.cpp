// One invocation of the HTTP model provider against the mock OpenAI-compatible server on loopback:
// what goes out per capability, how answers are checked, and which events the observer sees.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/async/clock.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "runtime/application.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "runtime/providers/provider_http.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/process_memory.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::runtime {
namespace capability_call_test {

using wexo::testing::MockOpenAiServer;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;

// Meant for literals and answers known to parse: the error case is not handled here.
Json parse(std::string_view text) { return json::read_json(text).value(); }

InvocationData json_input(std::string_view text) { return InvocationData::Json{parse(text)}; }
InvocationData binary_input(std::string_view bytes) { return InvocationData::Binary{to_bytes(bytes)}; }

// Sets only status and body. Callers change the other members, such as the delay, the headers or
// the missing content type, on the returned reply.
MockReply reply(int status, std::string body) {
  MockReply out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

// The text of a ProviderFailed error, or the full message of any other.
std::string failure_text(const ProviderOutcome& outcome) {
  // Lets a call that succeeds unexpectedly show up as a text mismatch, without reading an error
  // that isn't there.
  if (outcome) return "(succeeded)";
  if (const auto* failed = outcome.error().get_if<RuntimeError::ProviderFailed>()) return failed->message;
  return outcome.error().message();
}

// The events are a snapshot taken when the outcome arrived, in the order in which the observer
// received them.
struct CallResult {
  ProviderOutcome outcome;
  std::vector<InvocationObserverEvent> events;
};

// Gives each test its own I/O runner and mock server. The helpers build a provider for one
// capability and run one call to its end, keeping both outcome and events, so a test can compare
// what was sent, returned and reported.
class ProviderCallTest : public ::testing::Test {
 protected:
  // A provider named "p" on the mock's /v1 with one capability.
  HttpModelProvider provider(std::optional<std::string> key, std::string capability_key,
                             HttpProviderCapability capability, std::string base_suffix = "/v1") {
    // Creation and registration are unwrapped without a check, so a configuration refused at
    // either step can't be tested through this helper. The suffix is a parameter so that a base
    // URL with a trailing slash can be tried.
    return HttpModelProvider::create("p", mock.base_url() + base_suffix, std::move(key))
        .value()
        .with_capability(capability_key, std::move(capability))
        .value();
  }

  CallResult call(HttpModelProvider target, std::string capability, InvocationData data,
                  InvocationCancellation cancellation = {}) {
    // The list and its mutex are shared with the observer, not local to this frame, so a copy of
    // the observer that outlives the call still has valid storage. The lock is needed because
    // events may arrive on another thread than the test's.
    auto mutex = std::make_shared<std::mutex>();
    auto events = std::make_shared<std::vector<InvocationObserverEvent>>();
    InvocationObserver observer([mutex, events](InvocationObserverEvent event) {
      std::lock_guard lock(*mutex);
      events->push_back(std::move(event));
    });
    ProviderRequest request;
    request.capability = std::move(capability);
    request.data = std::move(data);
    auto outcome = io.run(target.invoke_with_observer(std::move(request), std::move(cancellation), observer));
    std::lock_guard lock(*mutex);
    // The events are copied under the lock, leaving the shared list intact for any observer still
    // holding it.
    return {std::move(outcome), *events};
  }

  // Requires a successful outcome with JSON data; neither is checked. The reference points into
  // the result, which must outlive it.
  const Json& output_json(const CallResult& result) {
    return result.outcome->data.get_if<InvocationData::Json>()->value;
  }

  // Must be declared before the mock, which is built on its executor and, members being destroyed
  // in reverse order, goes away first.
  wexo::testing::TestIo io;
  MockOpenAiServer mock{io.executor()};
};

// The default empty configuration adds no system message, so the caller's messages go out as they
// are.
HttpChatCapability chat(std::string config = "{}") { return HttpChatCapability{"m1", parse(config)}; }

TEST_F(ProviderCallTest, ChatLaysTheConfigurationOverTheRequestAndSetsModelStreamAndBearer) {
  // Key, prompt and file texts carry blanks to show that they are trimmed. The files are given as
  // b.md before a.md but must go out in name order, and the member n, not being a string, must
  // leave no trace.
  auto target =
      provider(" k ", "chat", chat(R"({"systemPrompt":" be brief ","files":{"b.md":"B","a.md":" A ","n":3}})"));
  auto result =
      call(target, "chat", json_input(R"({"model":"mine","stream":true,"messages":[{"role":"user","content":"hi"}]})"));
  ASSERT_TRUE(result.outcome) << result.outcome.error();

  const auto seen = mock.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer k");
  EXPECT_EQ(seen[0].headers.get("content-type"), "application/json");
  // The configuration becomes one system message in front of the caller's: the prompt, then a
  // heading and the text for each file, separated by blank lines. The caller's model "mine" gives
  // way to "m1", and stream is forced to false. Comparing the whole body also fixes the sorted
  // member order.
  EXPECT_EQ(
      seen[0].body,
      R"({"messages":[{"content":"be brief\n\n# a.md\n\nA\n\n# b.md\n\nB","role":"system"},{"content":"hi","role":"user"}],)"
      R"("model":"m1","stream":false})");

  EXPECT_EQ(output_json(result)["id"], "chatcmpl-mock");  // the whole answer, unchanged
  EXPECT_EQ(output_json(result)["usage"]["total_tokens"], 5);
  EXPECT_EQ(json::write_json(result.outcome->metadata), R"({"contentType":"application/json"})");
  EXPECT_FALSE(result.outcome->state.has_value());
  // A successful chat call reports exactly the start and completion of the validate stage. Sending
  // the request adds no event.
  ASSERT_EQ(result.events.size(), 2u);
  const auto* started = result.events[0].get_if<InvocationObserverEvent::StageStarted>();
  const auto* completed = result.events[1].get_if<InvocationObserverEvent::StageCompleted>();
  ASSERT_TRUE(started && completed);
  EXPECT_EQ(started->stage, ProviderStage::validate);
  EXPECT_EQ(json::write_json(started->metadata), R"({"kind":"chat"})");
  EXPECT_EQ(completed->stage, ProviderStage::validate);
  EXPECT_EQ(json::write_json(completed->metadata), R"({"choices":1,"kind":"chat","toolCalls":0})");
}

// The calls of one io context share pooled connections per origin: consecutive calls, from one
// provider or another with its own key, arrive on the same connection, each with its own key.
TEST_F(ProviderCallTest, ConsecutiveCallsToOneOriginShareAPooledConnection) {
  auto first = provider("k1", "chat", chat());
  auto second = provider("k2", "chat", chat());
  const char* input = R"({"messages":[{"role":"user","content":"hi"}]})";
  // The first pair shows reuse within one provider, the third call reuse across two providers.
  for (auto* target : {&first, &first, &second}) {
    auto result = call(*target, "chat", json_input(input));
    ASSERT_TRUE(result.outcome) << result.outcome.error();
  }
  const auto seen = mock.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 3u);
  // The peer is the client's end of the connection, and a new connection would normally have
  // another port, so equal peers mean a reused one.
  EXPECT_EQ(seen[1].peer, seen[0].peer);
  EXPECT_EQ(seen[2].peer, seen[0].peer);
  // The key belongs to the request, not to the connection: the third call must not carry the key
  // that the connection was first used with.
  EXPECT_EQ(seen[1].headers.get("authorization"), "Bearer k1");
  EXPECT_EQ(seen[2].headers.get("authorization"), "Bearer k2");
}

// A gateway runs up to 64 invocations at once. After a burst of 64 calls the pool keeps every one
// of their connections, so the next burst connects nothing anew.
TEST_F(ProviderCallTest, ABurstAtTheGatewaysCallLimitKeepsItsConnectionsForTheNext) {
  // The held server measures its reply delay on this clock, so no answer leaves before the test
  // advances it.
  async::ManualClock clock;
  MockOpenAiServer held(io.executor(), std::nullopt, &clock);
  MockReply slow = reply(
      200,
      R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})");
  slow.delay = std::chrono::seconds(1);
  // A default answers any number of requests on the route, whereas a scripted reply is used once;
  // the two bursts need 128 answers.
  held.set_default(MockRoute::chat_completions, slow);
  auto target =
      HttpModelProvider::create("p", held.base_url() + "/v1", "k").value().with_capability("chat", chat()).value();
  constexpr std::size_t kBurst = 64;
  for (std::size_t round = 1; round <= 2; ++round) {
    std::vector<std::future<ProviderOutcome>> calls;
    for (std::size_t i = 0; i < kBurst; ++i) {
      ProviderRequest request;
      request.capability = "chat";
      request.data = json_input(R"({"messages":[{"role":"user","content":"hi"}]})");
      // Spawned without waiting for the result, so the calls of a burst overlap.
      calls.push_back(io.spawn(target.invoke(std::move(request), InvocationCancellation())));
    }
    // Every call of the burst is in flight, each on a connection of its own, before any answers.
    ASSERT_TRUE(held.wait_for_requests(kBurst * round));
    // The requests being read isn't enough: 64 replies must already be sleeping before the clock
    // moves. One that began its delay after the advance would wait for another second that never
    // comes. The request count above is cumulative, 64 and then 128, while the sleepers are
    // counted anew each round.
    ASSERT_TRUE(clock.wait_for_sleepers(kBurst));
    clock.advance(std::chrono::seconds(1));
    // Waits for the whole burst to end, so its connections can return to the pool before the next
    // round starts.
    for (auto& done : calls) ASSERT_TRUE(done.get());
  }
  std::set<std::string> peers;
  for (const auto& request : held.requests_to(MockRoute::chat_completions)) peers.insert(request.peer.to_string());
  // The first burst needs 64 connections, as none of its calls is answered until the others are in
  // flight. A second burst that opened any new one would raise the number of distinct peers above
  // 64.
  EXPECT_EQ(peers.size(), kBurst);
}

TEST_F(ProviderCallTest, ABlankKeySendsNoAuthorizationAndAnEmptyConfigLeavesMessagesAlone) {
  // A key of blanks is trimmed to nothing and then treated like no key at all.
  auto target = provider("   ", "chat", chat());
  // Messages is a string here, which isn't a valid chat request. With an empty configuration the
  // provider has nothing to insert and passes it on unjudged.
  auto result = call(target, "chat", json_input(R"({"messages":"hi","extra":[1,2]})"));
  // The mock answers whatever it is sent.
  ASSERT_TRUE(result.outcome) << result.outcome.error();
  const auto seen = mock.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_EQ(seen[0].body, R"({"extra":[1,2],"messages":"hi","model":"m1","stream":false})");

  auto with_prompt = provider(std::nullopt, "chat", chat(R"({"systemPrompt":"s"})"));
  // The same input now fails, because a system message can only be put in front of an array.
  auto refused = call(with_prompt, "chat", json_input(R"({"messages":"hi"})"));
  EXPECT_EQ(failure_text(refused.outcome), "chat completion messages must be an array");
  // Still the one request from the first call: the refusal came before anything was sent.
  EXPECT_EQ(mock.requests().size(), 1u);
}

TEST_F(ProviderCallTest, ErrorAnswersBecomeProviderFailuresWithoutEvents) {
  struct Case {
    std::string name;
    std::string capability_key;
    HttpProviderCapability capability;
    MockRoute route;
    MockReply answer;
    InvocationData input;
    std::string expected;
  };
  // The redirect leads to another path of the same mock, so following it would show up as a second
  // request.
  MockReply redirect = reply(302, "");
  redirect.headers.add("location", mock.base_url() + "/v1/models");
  // The failure text takes the error's message if there is one, trimmed, so "  slow  " gives
  // "slow". An error that is itself a string is used directly, giving "down". Otherwise only the
  // status remains: "{}" has no error and "busy" isn't JSON, so both end in the HTTP code.
  const std::vector<Case> cases = {
      {"401 without message", "chat", chat(), MockRoute::chat_completions, reply(401, "{}"),
       json_input(R"({"messages":[]})"), "provider chat completion failed: HTTP 401"},
      {"429 with message", "embedding", HttpEmbeddingCapability{"e1"}, MockRoute::embeddings,
       reply(429, R"({"error":{"message":"  slow  "}})"), json_input(R"({"input":"x"})"),
       "provider embedding failed: slow"},
      {"302 not followed", "chat", chat(), MockRoute::chat_completions, redirect, json_input(R"({"messages":[]})"),
       "provider chat completion failed: HTTP 302"},
      {"500 transcription", "transcription", HttpTranscriptionCapability{"w", "a.wav", "audio/wav"},
       MockRoute::audio_transcriptions, reply(500, R"({"error":"down"})"), binary_input("RIFF"),
       "provider audio transcription failed: down"},
      {"503 speech", "speech", HttpSpeechCapability{"v1"}, MockRoute::text_to_speech, reply(503, "busy"),
       json_input(R"({"text":"x"})"), "provider speech synthesis failed: HTTP 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mock keeps its requests across cases, so each case compares against the count at its own
    // start.
    const auto before = mock.requests().size();
    mock.script(c.route, c.answer);
    auto result = call(provider(std::nullopt, c.capability_key, c.capability), c.capability_key, c.input);
    ASSERT_FALSE(result.outcome);
    ASSERT_TRUE(result.outcome.error().is<RuntimeError::ProviderFailed>()) << result.outcome.error();
    EXPECT_EQ(failure_text(result.outcome), c.expected);
    EXPECT_EQ(result.outcome.error().get_if<RuntimeError::ProviderFailed>()->provider, "p");
    // The validate stage begins only after a success status, so an HTTP error leaves the observer
    // with nothing.
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(mock.requests().size(), before + 1) << "one request, no redirect followed";
  }
}

TEST_F(ProviderCallTest, AnEmptyOrBrokenJsonAnswerFailsTheValidateStage) {
  auto target = provider(std::nullopt, "chat", chat());
  for (const std::string body : {"", "{\"choices\":"}) {
    SCOPED_TRACE(body);
    mock.script(MockRoute::chat_completions, reply(200, body));
    auto result = call(target, "chat", json_input(R"({"messages":[]})"));
    ASSERT_FALSE(result.outcome);
    const std::string text = failure_text(result.outcome);
    // Only the start of the text is fixed; the rest is the parser's own description and differs
    // between the two bodies.
    EXPECT_TRUE(text.starts_with("chat completion response is not valid JSON: ")) << text;
    // Unlike an HTTP error, a 200 has entered the validate stage by the time parsing fails, so the
    // failure is reported as a pair of events.
    ASSERT_EQ(result.events.size(), 2u);
    const auto* started = result.events[0].get_if<InvocationObserverEvent::StageStarted>();
    const auto* failed = result.events[1].get_if<InvocationObserverEvent::StageFailed>();
    ASSERT_TRUE(started && failed);
    EXPECT_EQ(json::write_json(started->metadata), R"({"kind":"chat"})");
    EXPECT_EQ(failed->stage, ProviderStage::validate);
    // The event carries the full error message with the provider's name in front, while
    // failure_text returns the inner message alone.
    EXPECT_EQ(failed->error, "provider p failed: " + text);
    EXPECT_EQ(json::write_json(failed->metadata), R"({"kind":"chat"})");
  }
}

TEST_F(ProviderCallTest, ChatAnswersAreCheckedBeforeTheyAreReturned) {
  struct Case {
    std::string answer;
    std::string outcome;  // completion metadata, or the failure
  };
  // Only the first choice is checked; later ones are merely counted, so an empty second choice is
  // accepted and gives 2. A content or function_call member that is present but null satisfies the
  // check, while having none of the accepted members fails. A missing role passes, yet a role of
  // null is refused.
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"role":"assistant","content":null}}]})",
       R"({"choices":1,"kind":"chat","toolCalls":0})"},
      {R"({"choices":[{"message":{"role":"assistant"}}]})",
       "chat response assistant message has no content or tool calls"},
      {R"({"choices":[{"message":{"role":"assistant","function_call":null}}]})",
       R"({"choices":1,"kind":"chat","toolCalls":0})"},
      {R"({"choices":[{"message":{"tool_calls":[{},{}]}},{}]})", R"({"choices":2,"kind":"chat","toolCalls":2})"},
      {R"({"choices":[{"message":{"content":[{"type":"text"}]}}]})", R"({"choices":1,"kind":"chat","toolCalls":0})"},
      {R"({"choices":[]})", "chat response has no choices"},
      {R"({"choices":{}})", "chat response has no choices"},
      {R"([])", "chat response has no choices"},
      {R"({"choices":[{"message":"hi"}]})", "chat response first choice has no assistant message"},
      {R"({"choices":[{}]})", "chat response first choice has no assistant message"},
      {R"({"choices":[{"message":{"role":"user","content":"x"}}]})",
       "chat response first message is not from the assistant"},
      {R"({"choices":[{"message":{"role":null,"content":"x"}}]})",
       "chat response first message is not from the assistant"},
      {R"({"choices":[{"message":{"content":5}}]})", "chat response assistant content has an invalid type"},
      {R"({"choices":[{"message":{"content":"x","tool_calls":{}}}]})",
       "chat response assistant tool_calls is not an array"},
      {R"({"choices":[{"message":{"content":"x","function_call":"f"}}]})",
       "chat response assistant function_call is not an object"},
  };
  auto target = provider(std::nullopt, "chat", chat());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    mock.script(MockRoute::chat_completions, reply(200, c.answer));
    auto result = call(target, "chat", json_input(R"({"messages":[]})"));
    ASSERT_EQ(result.events.size(), 2u);
    EXPECT_TRUE(result.events[0].is<InvocationObserverEvent::StageStarted>());
    // The branch follows what actually happened. A wrong result still fails, because completion
    // metadata and failure texts never match each other.
    if (result.outcome) {
      const auto* completed = result.events[1].get_if<InvocationObserverEvent::StageCompleted>();
      ASSERT_NE(completed, nullptr);
      EXPECT_EQ(json::write_json(completed->metadata), c.outcome);
      // The caller gets the answer as the upstream sent it; validation reads it but adds and
      // removes nothing.
      EXPECT_TRUE(json::json_equal(output_json(result), parse(c.answer)));
    } else {
      EXPECT_EQ(failure_text(result.outcome), c.outcome);
      const auto* failed = result.events[1].get_if<InvocationObserverEvent::StageFailed>();
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->error, "provider p failed: " + c.outcome);
    }
  }
}

TEST_F(ProviderCallTest, EmbeddingVectorsAreCheckedRowByRow) {
  struct Case {
    std::string rows;     // the "data" array of the answer
    std::string outcome;  // completion metadata, or the failure
  };
  // Encoded vectors must hold whole, finite float32 values. Eight characters ending in two pad
  // signs give 4 bytes, one dimension; the same text without padding is accepted, as is the
  // URL-safe alphabet. Three characters give only 2 bytes and are refused. The first row fixes
  // dimension and encoding for the rest, and dimension is compared first: a row that changes both
  // reports the dimension.
  const std::vector<Case> cases = {
      {R"([{"embedding":"AAAAAA=="}])", R"({"dimensions":1,"encoding":"base64","kind":"embedding","rows":1})"},
      {R"([{"embedding":"AAAAAA"}])", R"({"dimensions":1,"encoding":"base64","kind":"embedding","rows":1})"},
      {R"([{"embedding":"AACAPwAAAEA="},{"embedding":"AACAP-__AAA"}])",
       R"({"dimensions":2,"encoding":"base64","kind":"embedding","rows":2})"},
      {R"([{"embedding":"AAAAAB=="}])", "embedding row 0 has non-canonical base64 padding"},
      {R"([{"embedding":"AAAAAA=="},{"embedding":"AAAAAB=="}])", "embedding row 1 has non-canonical base64 padding"},
      {R"([{"embedding":"AA=AAA=="}])", "embedding row 0 has invalid base64 padding"},
      {R"([{"embedding":"AAAA===="}])", "embedding row 0 has invalid base64 padding"},
      {R"([{"embedding":"A==="}])", "embedding row 0 has invalid base64 padding"},
      {R"([{"embedding":"AAA"}])", "embedding row 0 does not contain whole float32 values"},
      {R"([{"embedding":"AACAfw=="}])", "embedding row 0 contains a non-finite float32 value"},
      {R"([{"embedding":"AADAfw=="}])", "embedding row 0 contains a non-finite float32 value"},
      {R"([{"embedding":"A"}])", "embedding row 0 has invalid base64 float32 data"},
      {R"([{"embedding":""}])", "embedding row 0 has invalid base64 float32 data"},
      {R"([{"embedding":"AA*A"}])", "embedding row 0 has invalid base64 characters"},
      {R"([{"embedding":[0.5,1]},{"embedding":"AAAAAA=="}])", "embedding row 1 changed dimension from 2 to 1"},
      {R"([{"embedding":[0.5]},{"embedding":"AAAAAA=="}])", "embedding row 1 changed encoding from float to base64"},
      {R"([{"embedding":[0.5,1.5]},{"embedding":[2,3]}])",
       R"({"dimensions":2,"encoding":"float","kind":"embedding","rows":2})"},
      {R"([{"embedding":[]}])", "embedding row 0 has an invalid numeric vector"},
      {R"([{"embedding":[1,"2"]}])", "embedding row 0 has an invalid numeric vector"},
      {R"([{"embedding":{}}])", "embedding row 0 has an invalid vector type"},
      {R"([{"index":0}])", "embedding row 0 has no vector"},
      {R"([5])", "embedding row 0 has no vector"},
      {R"([])", "embedding response has no data rows"},
      {R"("rows")", "embedding response has no data rows"},
  };
  auto target = provider(std::nullopt, "embedding", HttpEmbeddingCapability{"e1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // The rows are spliced in as raw text, so a case can put any JSON value, even a string, where
    // the array belongs.
    mock.script(MockRoute::embeddings, reply(200, R"({"object":"list","data":)" + c.rows + "}"));
    auto result = call(target, "embedding", json_input(R"({"input":"x","model":"mine"})"));
    ASSERT_EQ(result.events.size(), 2u);
    if (result.outcome) {
      EXPECT_EQ(json::write_json(result.events[1].get_if<InvocationObserverEvent::StageCompleted>()->metadata),
                c.outcome);
    } else {
      // The text names the row at fault counting from 0, so a bad second row must be reported as
      // row 1.
      EXPECT_EQ(failure_text(result.outcome), c.outcome);
      EXPECT_TRUE(result.events[1].is<InvocationObserverEvent::StageFailed>());
    }
  }
  const auto seen = mock.requests_to(MockRoute::embeddings);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].path, "/v1/embeddings");
  // The caller's model "mine" is replaced by the configured one, and unlike chat no stream member
  // is added.
  EXPECT_EQ(seen[0].body, R"({"input":"x","model":"e1"})");
  // The model has to be written into an object, so any other JSON value is refused.
  auto not_object = call(target, "embedding", json_input("[1]"));
  EXPECT_EQ(failure_text(not_object.outcome), "embedding request must be an object");
}

TEST_F(ProviderCallTest, SpeechSendsTheVoiceInThePathAndTheKeyInXiApiKey) {
  // The blanks around the voice must be gone from the path. In the path checked below, the first
  // v1 comes from the base URL and the second is the voice.
  auto keyless = provider(std::nullopt, "speech", HttpSpeechCapability{" v1 "});
  MockReply untyped = reply(200, "RIFFbytes");
  // Without a content type from the upstream, the metadata falls back to application/octet-stream.
  untyped.without_content_type = true;
  mock.script(MockRoute::text_to_speech, untyped);
  auto result = call(keyless, "speech", json_input(R"({"text":"hello","model_id":"x"})"));
  ASSERT_TRUE(result.outcome) << result.outcome.error();
  // Speech has no validate stage: the audio is returned without inspection, so even a successful
  // call reports no event.
  EXPECT_TRUE(result.events.empty());
  auto seen = mock.requests_to(MockRoute::text_to_speech);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/text-to-speech/v1");
  EXPECT_EQ(seen[0].headers.get("xi-api-key"), "");
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_EQ(seen[0].body, R"({"model_id":"x","text":"hello"})");
  EXPECT_EQ(result.outcome->data.get_if<InvocationData::Binary>()->bytes, to_bytes("RIFFbytes"));
  EXPECT_EQ(json::write_json(result.outcome->metadata), R"({"contentType":"application/octet-stream"})");

  // The base URL ends in a slash here, which must not double the one before text-to-speech.
  auto keyed = provider(" sk ", "speech", HttpSpeechCapability{"voice_2"}, "/v1/");
  // Empty audio counts as success, in contrast to an empty chat answer, which fails as invalid
  // JSON.
  MockReply empty_audio = reply(200, "");
  empty_audio.headers.add("content-type", "audio/mpeg");
  mock.script(MockRoute::text_to_speech, empty_audio);
  auto typed = call(keyed, "speech", json_input(R"({"text":"x"})"));
  ASSERT_TRUE(typed.outcome) << typed.outcome.error();
  EXPECT_TRUE(typed.outcome->data.get_if<InvocationData::Binary>()->bytes.empty());
  EXPECT_EQ(json::write_json(typed.outcome->metadata), R"({"contentType":"audio/mpeg"})");
  seen = mock.requests_to(MockRoute::text_to_speech);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/v1/text-to-speech/voice_2");
  // The trimmed key goes out twice, in xi-api-key and as a bearer token.
  EXPECT_EQ(seen[1].headers.get("xi-api-key"), "sk");
  EXPECT_EQ(seen[1].headers.get("authorization"), "Bearer sk");

  // The voice becomes one segment of the URL path, so a slash is refused, as are a dot, a blank or
  // empty voice, and one of 257 characters. Registering such a voice succeeds; it is the call that
  // fails.
  for (const std::string& voice :
       {std::string("a/b"), std::string(), std::string("   "), std::string("v.1"), std::string(257, 'v')}) {
    SCOPED_TRACE(voice);
    auto refused = call(provider(std::nullopt, "speech", HttpSpeechCapability{voice}), "speech", json_input("{}"));
    EXPECT_EQ(failure_text(refused.outcome), "provider resource ID contains unsupported characters");
  }
  // Only the two good calls reached the server, so the voice is checked before anything is sent.
  EXPECT_EQ(mock.requests().size(), 2u);
}

TEST_F(ProviderCallTest, TranscriptionUploadsTheModelThenTheAudio) {
  auto target = provider("k", "transcription", HttpTranscriptionCapability{"whisper-1", "clip.wav", "audio/wav"});
  // Audio has to be bytes: JSON input is refused as an invalid definition, not as a provider
  // failure, and before any request.
  auto json = call(target, "transcription", json_input(R"({"audio":"x"})"));
  ASSERT_FALSE(json.outcome);
  EXPECT_EQ(json.outcome.error(), invalid_definition("transcription capability requires binary input"));
  EXPECT_TRUE(mock.requests().empty());

  mock.script(MockRoute::audio_transcriptions, reply(200, R"({"text":"h\u00e9llo"})"));
  // The length is given because the data contains a zero byte. Built from the literal alone, the
  // string would end after "RIFF" and the upload of binary data would go untested.
  auto result = call(target, "transcription", binary_input(std::string("RIFF\0wav", 8)));
  ASSERT_TRUE(result.outcome) << result.outcome.error();
  const auto seen = mock.requests_to(MockRoute::audio_transcriptions);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer k");
  // The parts are compared by position: the model must come before the file.
  ASSERT_EQ(seen[0].multipart.size(), 2u);
  EXPECT_EQ(seen[0].multipart[0].name, "model");
  EXPECT_EQ(seen[0].multipart[0].data, "whisper-1");
  EXPECT_EQ(seen[0].multipart[1].name, "file");
  EXPECT_EQ(seen[0].multipart[1].filename, "clip.wav");
  EXPECT_EQ(seen[0].multipart[1].content_type, "audio/wav");
  EXPECT_EQ(seen[0].multipart[1].data, std::string("RIFF\0wav", 8));
  ASSERT_EQ(result.events.size(), 2u);
  // The count is of characters, not UTF-8 bytes: the transcribed word has 5 letters, one of which
  // takes 2 bytes, so counting bytes would give 6.
  EXPECT_EQ(json::write_json(result.events[1].get_if<InvocationObserverEvent::StageCompleted>()->metadata),
            R"({"characters":5,"kind":"transcription"})");

  mock.script(MockRoute::audio_transcriptions, reply(200, R"({"text":5})"));
  // A text member that isn't a string is treated like a missing one.
  auto no_text = call(target, "transcription", binary_input("x"));
  EXPECT_EQ(failure_text(no_text.outcome), "transcription response text is missing or is not a string");

  const auto sent = mock.requests().size();
  struct Refused {
    HttpTranscriptionCapability capability;
    std::string failure;
  };
  // File name and content type are written into the header of a multipart section, where a quote
  // would end the quoted name early and a line break would start another header line. Both are
  // therefore refused before the body is sent. A content type also needs a slash between type and
  // subtype.
  const std::vector<Refused> refused = {
      {{"w", "a\".wav", "audio/wav"}, "audio file name contains unsupported characters"},
      {{"w", "a\r\n.wav", "audio/wav"}, "audio file name contains unsupported characters"},
      {{"w", "a.wav", "audio"}, "audio content type is invalid: the media type has no \"/\" between type and subtype"},
      {{"w", "a.wav", "audio/wav\r\nX: y"}, "audio content type is invalid: the media type has an invalid subtype"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.capability.file_name + " " + c.capability.content_type);
    // The provider is built with the bad values without complaint; the check belongs to the call.
    auto outcome =
        call(provider(std::nullopt, "transcription", c.capability), "transcription", binary_input("x")).outcome;
    EXPECT_EQ(failure_text(outcome), c.failure);
  }
  // None of the four refused uploads reached the server.
  EXPECT_EQ(mock.requests().size(), sent);
}

TEST_F(ProviderCallTest, TheStartOfTheCallChecksCapabilityThenCancellationThenInputKind) {
  auto target = provider(std::nullopt, "chat", chat());
  InvocationCancellation cancelled;
  cancelled.cancel();
  // Two checks would fail here, the unknown capability and the cancelled handle. The error shows
  // that the capability is looked up first.
  auto unknown = call(target, "embedding", json_input("{}"), cancelled);
  EXPECT_EQ(unknown.outcome.error(), RuntimeError(RuntimeError::CapabilityNotSupported("p", "embedding")));
  EXPECT_EQ(unknown.outcome.error().message(), "provider p does not support capability embedding");
  // Capability names are compared with their case, so "Chat" isn't "chat".
  auto case_differs = call(target, "Chat", json_input("{}"));
  EXPECT_TRUE(case_differs.outcome.error().is<RuntimeError::CapabilityNotSupported>());
  // Cancelled and of the wrong kind at once: cancellation is reported, so it is checked before the
  // input. The next call repeats the input without the cancellation and gets the kind error.
  auto stopped = call(target, "chat", binary_input("x"), cancelled);
  EXPECT_EQ(stopped.outcome.error(), RuntimeError(RuntimeError::Cancelled()));
  auto wrong_kind = call(target, "chat", binary_input("x"));
  EXPECT_EQ(wrong_kind.outcome.error(), invalid_definition("chat capability requires JSON input"));
  auto speech = call(provider(std::nullopt, "speech", HttpSpeechCapability{"v"}), "speech", binary_input("x"));
  EXPECT_EQ(speech.outcome.error(), invalid_definition("speech capability requires JSON input"));
  auto embedding =
      call(provider(std::nullopt, "embedding", HttpEmbeddingCapability{"e"}), "embedding", binary_input("x"));
  EXPECT_EQ(embedding.outcome.error(), invalid_definition("embedding capability requires JSON input"));
  // The checks above all come before the network, including the one for cancellation.
  EXPECT_TRUE(mock.requests().empty());

  // invoke() is invoke_with_observer() with an observer that drops the events.
  ProviderRequest request;
  request.capability = "chat";
  request.data = json_input(R"({"messages":[]})");
  // A fresh handle and valid input show that the same provider still works after the refused
  // calls.
  auto plain = io.run(target.invoke(std::move(request), InvocationCancellation()));
  EXPECT_TRUE(plain) << plain.error();
}

TEST_F(ProviderCallTest, ACancellationDuringValidationDropsTheBuiltResponse) {
  auto target = provider(std::nullopt, "chat", chat());
  InvocationCancellation cancellation;
  std::atomic<int> completed{0};
  // The observer holds a copy of the handle, which shares its state with the one given to the
  // call. Cancelling from inside the completion event hits the moment between building the
  // response and returning it.
  InvocationObserver cancel_on_completion([cancellation, &completed](InvocationObserverEvent event) {
    if (event.is<InvocationObserverEvent::StageCompleted>()) {
      ++completed;
      cancellation.cancel();
    }
  });
  ProviderRequest request;
  request.capability = "chat";
  request.data = json_input(R"({"messages":[]})");
  auto outcome = io.run(target.invoke_with_observer(std::move(request), cancellation, cancel_on_completion));
  ASSERT_FALSE(outcome);
  // The finished response is given up, so a caller that has cancelled never receives a success
  // from this point on.
  EXPECT_EQ(outcome.error(), RuntimeError(RuntimeError::Cancelled()));
  EXPECT_EQ(completed.load(), 1) << "the completion event was sent before the last check";
  // The request did go out, so this isn't the check at the start of the call.
  EXPECT_EQ(mock.requests().size(), 1u);
}

TEST_F(ProviderCallTest, AnAnswerPastTheSizeCapFailsWithoutBeingKept) {
  auto target = provider(std::nullopt, "chat", chat());
  // One byte above the cap. The body is blanks, so had it been read whole, the failure would speak
  // of invalid JSON instead.
  mock.script(MockRoute::chat_completions, reply(200, std::string(kMaxProviderResponseBytes + 1, ' ')));
  auto result = call(target, "chat", json_input(R"({"messages":[]})"));
  EXPECT_EQ(failure_text(result.outcome), "provider response is too large");
  // The size is enforced while the answer is being received, ahead of the validate stage, hence no
  // events.
  EXPECT_TRUE(result.events.empty());
}

TEST_F(ProviderCallTest, AnUnreachableProviderFailsWithTheSendFailureText) {
  // The address is taken while the mock still runs; after the stop nothing answers there.
  const std::string base = mock.base_url() + "/v1";
  mock.stop();
  struct Case {
    std::string key;
    HttpProviderCapability capability;
    InvocationData input;
    std::string prefix;
  };
  // Each capability puts its own words in front of the failure, chat being the one that goes
  // unnamed.
  const std::vector<Case> cases = {
      {"chat", chat(), json_input(R"({"messages":[]})"), "provider request failed: "},
      {"embedding", HttpEmbeddingCapability{"e"}, json_input("{}"), "embedding provider request failed: "},
      {"speech", HttpSpeechCapability{"v"}, json_input("{}"), "speech provider request failed: "},
      {"transcription", HttpTranscriptionCapability{"w", "a.wav", "audio/wav"}, binary_input("x"),
       "transcription provider request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto target =
        HttpModelProvider::create("p", base, std::nullopt).value().with_capability(c.key, c.capability).value();
    auto result = call(target, c.key, c.input);
    const std::string text = failure_text(result.outcome);
    // What follows the prefix depends on the system and the client, so the test only requires that
    // some reason is given.
    EXPECT_TRUE(text.starts_with(c.prefix) && text.size() > c.prefix.size()) << text;
    EXPECT_TRUE(result.events.empty());
  }
}

TEST_F(ProviderCallTest, TheRuntimeRunsAnEndpointThroughTheProvider) {
  auto runtime = RuntimeApplication::create("project-1").value();
  // The order matters for reading the setup: the agent names the provider registered here, and the
  // endpoint names the agent.
  ASSERT_TRUE(
      runtime.register_provider("http-provider", std::make_shared<HttpModelProvider>(provider("k", "chat", chat()))));
  ASSERT_TRUE(runtime.register_agent({"assistant", "Assistant", "http-provider", {"chat"}, Json()}));
  ASSERT_TRUE(runtime.register_endpoint({"chat", "assistant", "chat", 30000}));
  auto result = io.run(runtime.invoke(InvocationInput{"chat", "s1", json_input(R"({"messages":[]})"), Json::object()},
                                      InvocationCancellation(), noop_invocation_observer()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::write_json(result->metadata), R"({"contentType":"application/json"})");
  // The runtime records the stages itself even though the caller passes an observer that does
  // nothing. The validate stage ends inside the invocation, so its entry precedes the one for the
  // provider call as a whole.
  ASSERT_EQ(result->trace.size(), 2u);
  EXPECT_EQ(result->trace[0].stage, "validate");
  EXPECT_EQ(result->trace[0].status, "completed");
  EXPECT_EQ(result->trace[1].stage, "provider.invoke");
  EXPECT_EQ(mock.requests_to(MockRoute::chat_completions).size(), 1u);
}

TEST_F(ProviderCallTest, AnAddressPolicyDecidesWhereTheProviderConnectsAndWhatItsFailuresTell) {
  const std::string chat_body = R"({"messages":[{"role":"user","content":"hi"}]})";
  struct Case {
    std::string name;
    std::optional<net::ProviderAddressPolicy> policy;
    std::string failure;  // of a scripted 500 with an error message; empty: refused before connecting
  };
  // Self-hosted mode changes two things: failure texts keep the status but drop the upstream's own
  // message, and private addresses need permission. Outside that mode a policy changes nothing
  // here, so the loopback mock stays reachable even with allow_private false.
  const Case cases[] = {
      {"no policy", std::nullopt, "provider chat completion failed: secret upstream detail"},
      {"local mode", net::ProviderAddressPolicy{.self_hosted = false, .allow_private = false},
       "provider chat completion failed: secret upstream detail"},
      {"self-hosted, private allowed", net::ProviderAddressPolicy{.self_hosted = true, .allow_private = true},
       "provider chat completion failed: HTTP 500"},
      {"self-hosted", net::ProviderAddressPolicy{.self_hosted = true, .allow_private = false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = mock.requests().size();
    mock.script(MockRoute::chat_completions, reply(500, R"({"error":{"message":"secret upstream detail"}})"));
    auto target = provider("k", "chat", chat());
    // The call consumes the provider and returns it with the policy, hence the move and the
    // assignment back. A case without a policy keeps the provider as built.
    if (c.policy) target = std::move(target).with_address_policy(*c.policy);
    const std::string text = failure_text(call(target, "chat", json_input(chat_body)).outcome);
    // An empty expectation marks the case that must be refused before connecting, which is checked
    // after the loop's early exit.
    if (!c.failure.empty()) {
      EXPECT_EQ(text, c.failure);
      EXPECT_EQ(mock.requests().size(), before + 1);
      continue;
    }
    EXPECT_EQ(text, "provider request failed: provider address 127.0.0.1 is not allowed");
    // The refusal happened before connecting, so the mock has seen nothing new.
    EXPECT_EQ(mock.requests().size(), before);
    // The scripted reply is still queued: take it so the next case starts clean.
    auto open = provider("k", "chat", chat());
    EXPECT_EQ(failure_text(call(open, "chat", json_input(chat_body)).outcome),
              "provider chat completion failed: secret upstream detail");
  }
  // A policy that lets the call through changes nothing on success.
  auto allowed = provider("k", "chat", chat()).with_address_policy({.self_hosted = true, .allow_private = true});
  // Only failure texts are reduced in self-hosted mode; a successful answer still arrives whole.
  auto result = call(allowed, "chat", json_input(chat_body));
  ASSERT_TRUE(result.outcome) << result.outcome.error();
  EXPECT_EQ(output_json(result)["id"], "chatcmpl-mock");
}

TEST_F(ProviderCallTest, AnAbandonedCallOutlivesItsRuntimeSafely) {
  // Repeated because what is tested is the timing between the end of the runtime and the late
  // answer.
  for (int round = 0; round < 20; ++round) {
    MockReply late = reply(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"late"}}]})");
    late.delay = std::chrono::milliseconds(300);
    mock.script(MockRoute::chat_completions, late);
    {
      // The runtime lives only inside this block, so it is destroyed each round while the
      // upstream's answer is still pending.
      auto runtime = RuntimeApplication::create("project-1").value();
      ASSERT_TRUE(runtime.register_provider("http-provider",
                                            std::make_shared<HttpModelProvider>(provider("k", "chat", chat()))));
      ASSERT_TRUE(runtime.register_agent({"assistant", "Assistant", "http-provider", {"chat"}, Json()}));
      // The last number is the idle limit in milliseconds. At 50 against a reply delayed by 300,
      // the call times out long before its answer is due.
      ASSERT_TRUE(runtime.register_endpoint({"chat", "assistant", "chat", 50}));
      auto result =
          io.run(runtime.invoke(InvocationInput{"chat", "s1", json_input(R"({"messages":[]})"), Json::object()},
                                InvocationCancellation(), noop_invocation_observer()));
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is<RuntimeError::IdleTimeout>()) << result.error();
    }
  }
  // Waits longer than the 300 ms delay, so the last round's answer also comes due while the test
  // is still running. Anything that then touched a destroyed runtime would do so here.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Shows that the calls were really under way: each of the 20 rounds got its request to the
  // server before timing out.
  EXPECT_TRUE(mock.wait_for_requests(20));
}

TEST_F(ProviderCallTest, ATimedOutCallClosesItsUpstreamExchangeAtOnce) {
  // An upstream that accepts, reads the request and never answers; each connection reports when
  // the Server's side closes it.
  std::atomic<int> closed_by_caller{0};
  // Handles one connection: reads to the end of the request headers, then only watches for the
  // close. The count rises just for a close by the other side within 60 seconds.
  wexo::testing::RawServer silent([&closed_by_caller](wexo::testing::RawConnection& connection) {
    connection.read_until("\r\n\r\n");
    if (connection.wait_closed(std::chrono::seconds(60))) ++closed_by_caller;
  });
  auto runtime = RuntimeApplication::create("project-1").value();
  // Built by hand because the fixture's helper always points at the mock, whereas this provider
  // has to reach the silent server.
  auto target = HttpModelProvider::create("p", silent.url("http", "/v1"), std::nullopt)
                    .value()
                    .with_capability("chat", chat())
                    .value();
  ASSERT_TRUE(runtime.register_provider("http-provider", std::make_shared<HttpModelProvider>(std::move(target))));
  ASSERT_TRUE(runtime.register_agent({"assistant", "Assistant", "http-provider", {"chat"}, Json()}));
  // With a limit of 100 ms and an upstream that never answers, each call ends in an idle timeout.
  ASSERT_TRUE(runtime.register_endpoint({"chat", "assistant", "chat", 100}));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto result = io.run(runtime.invoke(InvocationInput{"chat", "s1", json_input(R"({"messages":[]})"), Json::object()},
                                        InvocationCancellation(), noop_invocation_observer()));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<RuntimeError::IdleTimeout>()) << result.error();
    // The exchange's connection is closed, not left open for the client's own 900 s deadline.
    for (int i = 0; i < 2000 && closed_by_caller.load() < round; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above polls for up to 2000 × 5 ms = 10 s, far less than the 60 s the server waits,
    // so a connection left open fails here. Rounds run one after another, which is why the total
    // must equal the round number.
    EXPECT_EQ(closed_by_caller.load(), round);
  }
  // Three calls, three connections: one with an unfinished exchange is closed and can't serve the
  // next call.
  EXPECT_EQ(silent.accepted(), 3u);
}

TEST_F(ProviderCallTest, AnswersBeingReceivedShareOneBudgetAcrossCalls) {
  // Upstreams whose answers never end: chunks of 64 KiB until the caller closes.
  wexo::testing::RawServer endless([](wexo::testing::RawConnection& connection) {
    connection.read_until("\r\n\r\n");
    if (!connection.send_all("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"))
      return;
    // A chunk begins with its size in hexadecimal: 10000 is 65536, the 64 KiB of blanks that
    // follow. The two must be changed together, or the framing breaks.
    const std::string chunk = "10000\r\n" + std::string(64 * 1024, ' ') + "\r\n";
    // Sending fails once the caller has closed the connection, which is the only way this handler
    // ends.
    while (connection.send_all(chunk)) {
    }
  });
  auto target = HttpModelProvider::create("p", endless.url("http", "/v1"), std::nullopt)
                    .value()
                    .with_capability("chat", chat())
                    .value();
  // The resident size before the calls, so that memory the process already holds isn't charged to
  // them.
  const std::size_t before = wexo::testing::own_memory_bytes("VmRSS");
  constexpr int kCalls = 16;
  std::vector<std::future<ProviderOutcome>> calls;
  for (int i = 0; i < kCalls; ++i) {
    ProviderRequest request;
    request.capability = "chat";
    request.data = json_input(R"({"messages":[]})");
    // Started together without waiting, because the budget is shared only by answers that are
    // being read at the same time.
    calls.push_back(io.spawn(target.invoke(std::move(request), InvocationCancellation())));
  }
  int over_budget = 0;
  for (auto& call : calls) {
    const ProviderOutcome outcome = call.get();
    ASSERT_FALSE(outcome);
    const std::string text = failure_text(outcome);
    // Which calls fail in which way depends on timing. A call refused for the budget stops adding
    // to it, which can let another one go on until it meets its own size cap, so both texts are
    // accepted.
    if (text == "provider request failed: the responses being read exceed the budget of " +
                    std::to_string(kProviderAnswerBudgetBytes) + " bytes") {
      ++over_budget;
    } else {
      EXPECT_EQ(text, "provider response is too large");
    }
  }
  // The high-water mark covers the life of the process, so it also catches a peak that has passed
  // by the time the calls are collected.
  const std::size_t peak = wexo::testing::own_memory_bytes("VmHWM");
  // The growth is written to the test report even when the test passes. Taking the smaller of the
  // two values first keeps the unsigned subtraction from wrapping if the peak reads below the
  // starting size.
  RecordProperty("peak_growth_mib", std::to_string((peak - std::min(peak, before)) / (1024 * 1024)));
  // 16 answers of 64 MiB read at once would hold 1 GiB; the budget counts 256 MiB of them. A body
  // buffer grows by doubling, so the memory held can reach twice the bytes the budget counts.
  EXPECT_GT(over_budget, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so the peak says nothing there.
  EXPECT_LT(peak - std::min(peak, before), kProviderAnswerBudgetBytes * 2)
      << "peak " << peak / (1024 * 1024) << " MiB, before " << before / (1024 * 1024) << " MiB";
#endif
}

}  // namespace capability_call_test
}  // namespace wexo::runtime
