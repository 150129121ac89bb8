// POST /{project_slug}/v1/embeddings through the built program, on SQLite and on PostgreSQL, against
// the mock OpenAI-compatible server: the App "demo" with its connection "mock" and an "embed"
// profile whose "openai-compatible" embedding capability names the model "text-embed".
#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "tests/program/support/chat_program.hpp"

namespace wexo::cli {
namespace embeddings_test {

using namespace chat_program;

// Posts embedding requests to the running program and checks three views of the outcome: the HTTP
// answer, the trace and span rows, and the requests that arrived at the mock provider. SetUp adds
// the profile "embed" to the App of the base fixture; a test may script the mock's reply first,
// then posts, then compares the rows with the answer. Refusals are checked from the other side
// too, by counting traces and provider requests that must not exist. All tests run once per
// database dialect.
class Embeddings : public ChatProgramTest {
 protected:
  void SetUp() override {
    ChatProgramTest::SetUp();
    // A fatal assertion or a skip inside the base SetUp only returns from that function, so it has
    // to be looked up here; without the check the next line could use a database that was never
    // opened.
    if (HasFatalFailure() || IsSkipped()) return;
    embed_ = add_embedding_profile("embed");
  }

  // The slug and the kind are overwritten whatever the caller put in the spec; the other fields
  // pass through, which is how the failure test below varies provider, runtime and config.
  server::db::ProfileVersionRow add_embedding_profile(std::string slug, wexo::testing::ChatProfileSpec spec = {}) {
    spec.slug = std::move(slug);
    spec.kind = "embedding";
    // A default spec names the chat model "gpt-test". It is replaced just when still there, so a
    // resource id chosen by the caller survives.
    if (spec.resource_id == std::string("gpt-test")) spec.resource_id = "text-embed";
    return wexo::testing::add_chat_profile(io_, *db_, demo_.id, spec);
  }
  // Leaving out the authorization means the fixture's own key, not a request without the header. A
  // test that needs an anonymous request has to use call() with std::nullopt directly.
  Answer embed(std::string_view body, std::optional<std::string> authorization = std::nullopt) {
    return call("POST", "/demo/v1/embeddings", std::string(body), authorization ? *authorization : key_);
  }
  // The answer with its headers.
  net::HttpResponse embed_with_headers(std::string_view body) {
    net::HttpClientRequest request =
        net::HttpClientRequest::json("POST", origin() + "/demo/v1/embeddings", std::string(body));
    // key_ is the complete header value, scheme included, so nothing is put in front of it.
    request.headers.set("Authorization", key_);
    auto response = io_.run(client_.send(std::move(request)));
    // GoogleTest's fatal assertions cannot be used in a function that returns a value, so a
    // transport failure is thrown and ends the test that way.
    if (!response) throw std::runtime_error("request failed: " + response.error().message);
    return std::move(response).value();
  }

  // Its id is what a trace stores as the profile version; its profile_id can stand in the
  // request's "model" in place of the slug.
  server::db::ProfileVersionRow embed_;
};

// {"model":"embed","input":"x..."} of exactly `bytes` bytes.
std::string body_of_size(std::size_t bytes) {
  // The frame is the whole body with an empty input, 28 bytes, so a body of 524,288 bytes gets
  // 524,260 letters. The size asked for must be at least 28, because the subtraction is unsigned.
  const std::string frame = R"({"model":"embed","input":""})";
  return R"({"model":"embed","input":")" + std::string(bytes - frame.size(), 'x') + "\"}";
}

// Several bodies carry two faults at once, and the expected message tells which check runs first:
// {"input":5} lacks a model and has a bad input, and the answer is about the model.
TEST_P(Embeddings, TheBodyIsCheckedInOrderBeforeAnythingElse) {
  const std::string input_message = "input must be text, text arrays, token arrays, or arrays of token arrays";
  // The parsed name is 132 characters: three blanks, 128 letters and a tab. It has to pass while
  // 129 plain letters fail, so the limit of 128 applies to the name without its surrounding white
  // space.
  const std::string longest = std::string(3, ' ') + std::string(128, 'm') + "\\t";  // a JSON tab escape
  struct Case {
    std::string body;
    std::string message;  // empty: the body passes the checks
  };
  // The boundaries come in pairs. 9223372036854775807 is the largest signed 64-bit integer and
  // passes as a token, one more is refused. 2.0 and 8.0 are refused although they are whole, so
  // the way a number is written counts. An empty text is a valid input, while an empty array,
  // outer or inner, is not. An explicit null is a wrong value for encoding_format and dimensions,
  // not the same as leaving the key out.
  const std::vector<Case> cases = {
      {R"([{"model":"embed","input":"a"}])", "request body must be an object"},
      {R"({"input":5})", "invalid model"},
      {R"({"model":")" + longest + R"(","input":"a"})", ""},
      {R"({"model":")" + std::string(129, 'm') + R"(","input":"a"})", "invalid model"},
      {R"({"model":"  "})", "invalid model"},
      {R"({"model":"embed"})", "input is required"},
      {R"({"model":"embed","input":null})", input_message},
      {R"({"model":"embed","input":[0,9223372036854775807]})", ""},
      {R"({"model":"embed","input":[9223372036854775808]})", input_message},
      {R"({"model":"embed","input":[-1]})", input_message},
      {R"({"model":"embed","input":[2.0]})", input_message},
      {R"({"model":"embed","input":["a",1]})", input_message},
      {R"({"model":"embed","input":[]})", input_message},
      {R"({"model":"embed","input":[[1],[]]})", input_message},
      {R"({"model":"embed","input":{"text":"a"}})", input_message},
      {R"({"model":"embed","input":"","encoding_format":null})", "encoding_format must be float or base64"},
      {R"({"model":"embed","input":"","encoding_format":"Float"})", "encoding_format must be float or base64"},
      {R"({"model":"embed","input":"","encoding_format":"base64","dimensions":1})", ""},
      {R"({"model":"embed","input":"","dimensions":0})", "dimensions must be a positive integer"},
      {R"({"model":"embed","input":"","dimensions":8.0})", "dimensions must be a positive integer"},
      {R"({"model":"embed","input":"","dimensions":"1"})", "dimensions must be a positive integer"},
      {R"({"model":"embed","input":"","dimensions":null})", "dimensions must be a positive integer"},
      {body_of_size(524'288), ""},
      {body_of_size(524'289), "request body is too large"},
      // Extra white space in the received body does not count.
      {"  " + body_of_size(524'288) + "\n ", ""},
  };
  // Five cases pass the checks. The one with the 128-letter model finds no profile, so four traces
  // and four provider requests are expected after the loop.
  std::size_t passed = 0;
  for (const Case& c : cases) {
    // The size cases are half a megabyte long, so a failure prints just the start of the body.
    SCOPED_TRACE(c.body.substr(0, 80));
    const Answer answer = embed(c.body);
    if (c.message.empty()) {
      // Past the checks: the 128-byte model names no profile, the others reach the provider.
      EXPECT_NE(answer.status, 400) << answer.body.substr(0, 200);
      ++passed;
      continue;
    }
    EXPECT_EQ(answer.status, 400) << answer.body;
    // Fatal, because code() and message() are about the JSON object; it ends the whole test, not
    // just this case.
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), "INVALID_REQUEST");
    EXPECT_EQ(answer.message(), c.message);
  }
  // Refused bodies left nothing: one trace per body that reached the provider.
  EXPECT_EQ(traces().size(), passed - 1);
  EXPECT_EQ(mock_.requests_to(MockRoute::embeddings).size(), passed - 1);

  // The checks come before the caller is known.
  const Answer anonymous = call("POST", "/demo/v1/embeddings", R"({"input":5})", std::nullopt);
  EXPECT_EQ(anonymous.status, 400) << anonymous.body;
  EXPECT_EQ(anonymous.message(), "invalid model");
  // With the request above this shows the order: without a key a faulty body gets 400, and a body
  // that passes the checks gets as far as the missing key and 401.
  EXPECT_EQ(call("POST", "/demo/v1/embeddings", R"({"model":"embed","input":"a"})", std::nullopt).status, 401);
}

// No reply is scripted here, so the test relies on the mock's stock embedding answer being
// acceptable to the program.
TEST_P(Embeddings, TheRequestSummaryCountsTokenBatches) {
  const Answer answer = embed(R"({"model":"embed","input":[[1,2],[3]],"user":"  u-7 "})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  // Two inner arrays count as two inputs, and their lengths 2 + 1 give three tokens; textBytes is
  // 0 because no text was sent. The format is recorded as float although the request did not name
  // one.
  EXPECT_EQ(json::write_json(rows[0].request),
            R"({"encodingFormat":"float","inputCount":2,"inputFormat":"token_batches","model":"embed",)"
            R"("suppliedTokens":3,"textBytes":0})");
  // The "user" value becomes the selection key with its outer blanks removed.
  EXPECT_EQ(rows[0].selection_key, "u-7");
}

// The request asks for 8 dimensions while the mock returns a vector of 1536, so that the recorded
// figure can be told apart from the requested one.
TEST_P(Embeddings, AnEmbeddingIsAnsweredUnderTheProfileSlugAndTraced) {
  Json vector = Json::array();
  // 0.25 has an exact binary form, so it is written back as the same text and the bodies can be
  // compared as strings.
  for (int i = 0; i < 1536; ++i) vector.push_back(0.25);
  Json reply = Json::object();
  reply["data"] =
      Json::array({Json::object({{"embedding", vector}, {"index", json::json_unsigned(0)}, {"object", "embedding"}})});
  reply["model"] = "provider-model";
  // A value no client should see: the answer must carry "list" here, whatever the provider sent.
  reply["object"] = "whatever";
  reply["usage"] = json::read_json(R"({"prompt_tokens":2,"total_tokens":2})").value();
  mock_.script(MockRoute::embeddings, MockReply{200, json::write_json(reply)});
  const net::HttpResponse response = embed_with_headers(R"({"model":"embed","input":"hello","dimensions":8})");
  ASSERT_EQ(response.status, 200) << response.body;
  const auto invocation_id = response.headers.get("x-wexo-invocation-id");
  // Fatal because the id is dereferenced further down, against the trace and the span.
  ASSERT_TRUE(invocation_id);
  // Copying the scripted reply and changing two keys means that the rest, vector and usage
  // included, has to come through untouched.
  Json expected = reply;
  expected["model"] = "embed";
  expected["object"] = "list";
  EXPECT_EQ(response.body, json::write_json(expected));

  // The provider got the body unchanged but for its own model name.
  const auto seen = mock_.requests_to(MockRoute::embeddings);
  ASSERT_EQ(seen.size(), 1u);
  // The comparison is on text, and the keys arrive sorted: sent as model, input, dimensions,
  // received as dimensions, input, model.
  EXPECT_EQ(seen[0].body, R"({"dimensions":8,"input":"hello","model":"text-embed"})");
  // The provider sees the connection's token, not the key the caller authenticated with.
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer sk-mock-token");

  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  // The invocation id in the header is the trace's request_id and also the id of the root span.
  // The trace's own row id is a different value, and it is the one spans() takes.
  EXPECT_EQ(rows[0].request_id.to_string(), *invocation_id);
  EXPECT_EQ(rows[0].operation, "embeddings");
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].capability_kind, "embedding");
  EXPECT_EQ(rows[0].profile_version_id, embed_.id);
  const auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].id.to_string(), *invocation_id);
  EXPECT_EQ(root[0].name, "embedding.create");
  EXPECT_EQ(root[0].status, "completed");
  EXPECT_EQ(root[0].model, "text-embed");
  ASSERT_TRUE(root[0].output_summary);
  // Taken from the length of the returned vector, not from the 8 in the request.
  EXPECT_EQ((*root[0].output_summary)["dimensions"], 1536);
  EXPECT_EQ((*root[0].output_summary)["inputCount"], 1);
  EXPECT_EQ((*root[0].output_summary)["model"], "embed");
  ASSERT_TRUE(root[0].usage);
  EXPECT_EQ(json::write_json(*root[0].usage), R"({"prompt_tokens":2,"total_tokens":2})");
  ASSERT_TRUE(rows[0].response);
  // The trace keeps the same short summary as the span, so the vectors themselves are not stored
  // as the response.
  EXPECT_EQ(json::write_json(*rows[0].response), json::write_json(*root[0].output_summary));

  // By the profile id, with base64 vectors: the slug again, and no dimensions.
  mock_.script(MockRoute::embeddings,
               MockReply{200, R"({"data":[{"embedding":"AAAAAAAAgD8=","index":0}],"model":"m"})"});
  const Answer by_id =
      embed(R"({"model":")" + embed_.profile_id.to_string() + R"(","input":"hello","encoding_format":"base64"})");
  ASSERT_EQ(by_id.status, 200) << by_id.body;
  // "object" is added though the reply had none, but no "usage" is made up for a reply without it.
  EXPECT_EQ(by_id.body, R"({"data":[{"embedding":"AAAAAAAAgD8=","index":0}],"model":"embed","object":"list"})");
  rows = traces();
  ASSERT_EQ(rows.size(), 2u);
  // The list is newest first, so index 0 is now the second call; the dimensions check below would
  // see 1536 on the older row.
  const auto second = spans(rows[0].id);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_TRUE(second[0].output_summary);
  EXPECT_EQ((*second[0].output_summary)["dimensions"], nullptr);
}

// Each case expects an error answer plus exactly one trace and one span that repeat the message,
// including the cases refused before a provider is contacted.
TEST_P(Embeddings, FailuresAreAnsweredWithTheirErrorAndTracedWithTheirStatus) {
  wexo::testing::ChatProfileSpec claw;
  claw.provider_type = "openclaw";
  add_embedding_profile("claw", claw);
  // The connection is of another provider type than the profile that will point to it. Its address
  // is still the mock's, so a request sent by mistake would show up in the count at the end.
  wexo::testing::add_provider_connection(io_, *db_, "demo", "elsewhere", "anthropic", mock_.base_url() + "/v1",
                                         std::string(kProviderSecret));
  wexo::testing::ChatProfileSpec mismatch;
  mismatch.provider_key = "elsewhere";
  add_embedding_profile("mismatch", mismatch);
  wexo::testing::ChatProfileSpec remote;
  remote.provider_type = "wexo-runtime";
  remote.config["gatewayId"] = "gw-nowhere";
  add_embedding_profile("remote", remote);
  wexo::testing::ChatProfileSpec quick;
  // Zero does not switch the limit off: the reply held back for three seconds must still end in a
  // timeout.
  quick.runtime["requestTimeoutMs"] = json::json_unsigned(0);
  add_embedding_profile("quick", quick);

  // No reply means that the case must not get as far as the provider. An empty message means that
  // the wording is left open, though the trace must still repeat it.
  struct Case {
    std::string model;
    std::optional<MockReply> reply;
    int status;
    std::string code;
    std::string message;
    std::string trace_status;
  };
  // With a timeout of 500 ms (not the Server's 30 s), a reply after 3 s is never waited for.
  MockReply late{200, R"({"data":[{"embedding":[1.0]}]})", {}, std::chrono::milliseconds(3000)};
  const std::vector<Case> cases = {
      {"embed", MockReply{200, R"({"data":[]})"}, 502, "PROVIDER_ERROR", "embedding response data is invalid",
       "failed"},
      {"embed", MockReply{200, R"([{"embedding":[1.0]}])"}, 502, "PROVIDER_ERROR",
       "embedding response must be an object", "failed"},
      {"embed", MockReply{200, R"({"data":{"embedding":[1.0]}})"}, 502, "PROVIDER_ERROR",
       "embedding response is missing data", "failed"},
      {"embed", MockReply{200, R"({"data":[{"embedding":5}]})"}, 502, "PROVIDER_ERROR",
       "embedding response data is invalid", "failed"},
      {"claw", std::nullopt, 400, "INVALID_REQUEST", "provider type openclaw does not support embedding", "failed"},
      {"mismatch", std::nullopt, 400, "INVALID_REQUEST", "embedding capability does not match its configured provider",
       "failed"},
      {"remote", std::nullopt, 503, "AGENT_DEPLOYMENT_UNAVAILABLE", "", "unavailable"},
      {"quick", late, 504, "REQUEST_TIMEOUT", "agent request timed out", "timed_out"},
  };
  // Carries the trace ids from case to case, so that each round can pick out the trace it has just
  // made.
  std::set<Uuid> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + c.message);
    if (c.reply) mock_.script(MockRoute::embeddings, *c.reply);
    const Answer answer = embed(R"({"model":")" + c.model + R"(","input":"hello"})");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(answer.message(), c.message);
    }
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, c.trace_status);
    EXPECT_EQ(trace.error, answer.message());
    EXPECT_FALSE(trace.response);
    const auto root = spans(trace.id);
    ASSERT_EQ(root.size(), 1u);
    // The finer outcome is kept on the trace alone: "unavailable" and "timed_out" there still go
    // with a span that is "failed".
    EXPECT_EQ(root[0].status, "failed");
    EXPECT_EQ(root[0].error, answer.message());
  }
  EXPECT_EQ(traces().size(), cases.size());
  // Only the mock's own cases reached it.
  EXPECT_TRUE(mock_.wait_for_requests(5));
  // Four "embed" cases and the timed-out "quick" one. The other three must be refused without a
  // provider request.
  EXPECT_EQ(mock_.requests_to(MockRoute::embeddings).size(), 5u);
}

// Two different refusals with status 403: the first key may not use the endpoint at all, the
// second may use it but not with the profile it names. The error codes tell them apart.
TEST_P(Embeddings, AKeyWithoutTheEmbeddingsPermissionIsRefusedAndNothingIsTraced) {
  const Answer created = call("POST", "/v1/api-keys",
                              R"({"name":"chat only","projectId":")" + demo_.id.to_string() +
                                  R"(","permissions":{"chatCompletions":"access","embeddings":"none","speech":"none",)"
                                  R"("transcriptions":"none","realtime":"none","runtime":"none","agents":"none",)"
                                  R"("project":"none"}})");
  ASSERT_EQ(created.status, 201) << created.body;
  const Answer refused =
      embed(R"({"model":"embed","input":"a"})", "Bearer " + created.json["apiKey"]["key"].get<std::string>());
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.code(), "endpoint_access_denied");
  // The fixture's key does reach this endpoint in the other tests, so the refusal here is about
  // the profile "helper".
  const Answer chat_profile = embed(R"({"model":"helper","input":"a"})");
  EXPECT_EQ(chat_profile.status, 403) << chat_profile.body;
  EXPECT_EQ(chat_profile.code(), "agent_access_denied");
  EXPECT_TRUE(traces().empty());
}

// The parameter is the SQL dialect; the last argument turns it into the suffix of the test name,
// so a failure shows which database it ran on.
INSTANTIATE_TEST_SUITE_P(Dialects, Embeddings, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace embeddings_test
}  // namespace wexo::cli
