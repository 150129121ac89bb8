// POST /v1/chat/completions and the profile test POST /v1/apps/{slug}/profiles/{id}/test through the
// built program, on SQLite and on PostgreSQL, against the mock OpenAI-compatible server.
#include <gtest/gtest.h>

#include "server/db/binding_rows.hpp"
#include "tests/program/support/chat_program.hpp"

namespace wexo::cli {
namespace unscoped_chat_test {

using namespace chat_program;

// Calls the chat route that has no App in its path and the profile test route. Endpoints are
// written straight into the database by add_endpoint(), and their traces are read back with
// endpoint_traces(), while traces() serves the profile calls.
class UnscopedChat : public ChatProgramTest {
 protected:
  // `authorization` has no default: each test states who is calling. std::nullopt is a call
  // without credentials, answered with 401.
  Answer unscoped(std::string_view body, std::optional<std::string> authorization) {
    return call("POST", "/v1/chat/completions", std::string(body), std::move(authorization));
  }
  // The answer with its headers.
  net::HttpResponse send(const std::string& path, std::string body, const std::string& authorization) {
    // Uses the HTTP client directly since call() returns an Answer, while these tests need the
    // response headers. A transport error throws; an HTTP error status is returned like another
    // answer.
    net::HttpClientRequest request = net::HttpClientRequest::json("POST", origin() + path, std::move(body));
    request.headers.set("Authorization", authorization);
    auto response = io_.run(client_.send(std::move(request)));
    if (!response) throw std::runtime_error("request failed: " + response.error().message);
    return std::move(response).value();
  }
  // An endpoint of the profile "helper" bound to `agent` on gateway "gw-away" (never connected); its
  // binding is listed for the App "demo".
  server::db::AgentEndpointRow add_endpoint(std::string slug, const std::string& config, bool enabled = true) {
    // The binding comes first because the App's listing and the endpoint both need its id. It also
    // reads `slug`, which is moved into the endpoint further down, so the two must not change
    // places.
    server::db::NewBinding binding{.id = Uuid::new_v4(),
                                   .profile_id = helper_.profile_id,
                                   .provider = "openclaw",
                                   .gateway_id = "gw-away",
                                   .agent_id = "agent-" + slug,
                                   .config = json::read_json(config).value()};
    auto bound = io_.run(db_->create_binding(std::move(binding)));
    if (!bound) throw std::runtime_error("create_binding: " + bound.error().debug());
    // Lists the binding for "demo". The tests rely on this link: a key of "demo" reaches the
    // endpoint, a key of another App gets 403.
    auto listed = io_.run(db_->add_project_binding(demo_.id, bound->id));
    if (!listed) throw std::runtime_error("add_project_binding: " + listed.error().debug());
    server::db::NewEndpoint endpoint{.id = Uuid::new_v4(),
                                     .slug = std::move(slug),
                                     .name = "Endpoint",
                                     .profile_id = helper_.profile_id,
                                     .binding_id = bound->id,
                                     .enabled = enabled,
                                     .request_timeout_ms = 30000};
    auto created = io_.run(db_->create_endpoint(std::move(endpoint)));
    if (!created) throw std::runtime_error("create_endpoint: " + created.error().debug());
    return std::move(created).value();
  }
  std::vector<server::db::EndpointTraceListRow> endpoint_traces(const Uuid& endpoint_id) {
    // The filter names only the endpoint, so calls made with the admin key and with a project key
    // are both found.
    server::db::EndpointTraceFilter filter;
    filter.endpoint_id = endpoint_id;
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    // The error is read only when the expectation fails. An empty list is then returned, so a
    // caller that asserts a size fails there instead of reading a missing row.
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<server::db::EndpointTraceListRow>{};
  }
  Answer profile_test(const Uuid& profile_id, const std::string& body) {
    return call("POST", "/v1/apps/demo/profiles/" + profile_id.to_string() + "/test", body);
  }
};

TEST_P(UnscopedChat, AProjectKeyInvokesItsOwnAppsProfileWithoutASlug) {
  // Another App with a profile of the same slug on another model: the key's own App decides.
  const auto other = add_app("other", "owner-2");
  // The same provider connection under another App, pointing at the same mock server. The two
  // profiles can be told apart by the model the mock receives: "gpt-test" for demo, "gpt-other"
  // here.
  wexo::testing::add_provider_connection(io_, *db_, "other", "mock", "openai-compatible", mock_.base_url() + "/v1",
                                         std::string(kProviderSecret));
  wexo::testing::ChatProfileSpec elsewhere;
  elsewhere.resource_id = std::string("gpt-other");
  wexo::testing::add_chat_profile(io_, *db_, other.id, elsewhere);

  const net::HttpResponse answer = send("/v1/chat/completions", chat_body("helper"), key_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto header = answer.headers.get("x-wexo-invocation-id");
  ASSERT_TRUE(header);
  const Json completion = json::read_json(answer.body).value();
  // One id ties everything together: the header carries it, the completion id is "chatcmpl-" plus
  // it, and the trace stores it as its request id.
  EXPECT_EQ(completion["id"], "chatcmpl-" + std::string(*header));
  // The caller sees the slug it asked for as the model. The provider's model name appears only in
  // the upstream request checked below.
  EXPECT_EQ(completion["model"], "helper");
  EXPECT_EQ(completion["choices"][0]["message"]["content"], "Hello from the mock.");
  const auto seen = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 1u);
  // "gpt-test" proves that the profile of the key's own App was used, although both Apps have the
  // slug "helper".
  EXPECT_EQ(json::read_json(seen[0].body).value()["model"], "gpt-test");
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].request_id.to_string(), *header);
  EXPECT_EQ(rows[0].profile_id, helper_.profile_id);
  // A profile called directly has no endpoint, so the trace's endpoint id stays empty.
  EXPECT_FALSE(rows[0].endpoint_id);

  // The admin key has no App here: its model names an endpoint, and must be there.
  const Answer blank = unscoped(R"({"model":"   ","messages":[{"role":"user","content":"Hello"}]})", kAsAdmin);
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.code(), "INVALID_REQUEST");
  EXPECT_EQ(blank.message(), "model is required");
  // The same blank model with a project key takes the App's path and gets that path's own code,
  // model_required instead of INVALID_REQUEST.
  const Answer key_blank = unscoped(R"({"model":"   ","messages":[{"role":"user","content":"Hello"}]})", key_);
  EXPECT_EQ(key_blank.status, 400);
  EXPECT_EQ(key_blank.code(), "model_required");
  EXPECT_EQ(unscoped(chat_body("helper"), kAsAdmin).status, 404) << "no endpoint has the profile's slug";
  EXPECT_EQ(unscoped(chat_body("helper"), std::nullopt).status, 401);
  // Still the one trace of the first call: the four refusals above left none.
  EXPECT_EQ(traces().size(), 1u);
}

TEST_P(UnscopedChat, TheAdminKeyNamesAnEnabledEndpointOfAnyApp) {
  // The config feeds two places. The span's model is the trimmed `model`, "m-support", which wins
  // over `resourceId`; the span's parameters keep " m-support " with its blanks and leave
  // `resourceId` out.
  const auto support = add_endpoint("support", R"({"model":" m-support ","resourceId":"r-support","top_p":1})");
  // A second enabled endpoint on the same profile and gateway. It must stay without a trace when
  // "support" is called.
  const auto shadow = add_endpoint("shadow", R"({"resourceId":"r-shadow"})");
  // Has no `model`, so the span falls back to the trimmed `resourceId`: " r-only " becomes
  // "r-only".
  const auto by_resource = add_endpoint("by-resource", R"({"resourceId":" r-only "})");
  const auto disabled = add_endpoint("disabled", "{}", false);

  // No gateway is connected: each admitted call is traced "unavailable".
  const Answer answer = unscoped(chat_body(support.id.to_string()), kAsAdmin);
  EXPECT_EQ(answer.status, 503) << answer.body;
  EXPECT_EQ(answer.code(), "AGENT_GATEWAY_UNAVAILABLE");
  EXPECT_TRUE(endpoint_traces(shadow.id).empty());
  auto rows = endpoint_traces(support.id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].endpoint_id, support.id);
  // The admin key belongs to no App, so the trace names none, even though the binding is listed
  // for "demo".
  EXPECT_FALSE(rows[0].project_id);
  EXPECT_EQ(rows[0].profile_id, helper_.profile_id);
  EXPECT_EQ(rows[0].provider_key, "agent-gateway");
  EXPECT_EQ(rows[0].capability_kind, "chat");
  // The trace says "unavailable" while its span says "failed", so the two statuses have to be
  // checked separately.
  EXPECT_EQ(rows[0].status, "unavailable");
  EXPECT_EQ(rows[0].operation, "chat.completions");
  auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].model, "m-support");
  EXPECT_EQ(root[0].provider_key, "agent-gateway");
  EXPECT_EQ(root[0].status, "failed");
  EXPECT_EQ(root[0].error, "agent gateway is not available");
  ASSERT_TRUE(root[0].model_parameters);
  // `model` is unchanged, blanks included, and `resourceId` is absent; the trimming seen in the
  // span's model does not touch the parameters.
  EXPECT_EQ(json::write_json(*root[0].model_parameters), R"({"model":" m-support ","top_p":1})");
  EXPECT_EQ(root[0].attributes["endpointId"], support.id.to_string());
  EXPECT_EQ(root[0].attributes["bindingId"], support.binding_id.to_string());

  EXPECT_EQ(unscoped(chat_body("by-resource"), kAsAdmin).status, 503);
  rows = endpoint_traces(by_resource.id);
  ASSERT_EQ(rows.size(), 1u);
  root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].model, "r-only");

  // A disabled endpoint is answered like one that does not exist, by slug and by id, and leaves no
  // trace.
  EXPECT_EQ(unscoped(chat_body("disabled"), kAsAdmin).status, 404);
  EXPECT_EQ(unscoped(chat_body(disabled.id.to_string()), kAsAdmin).status, 404);
  EXPECT_TRUE(endpoint_traces(disabled.id).empty());
  // A project key reaches its own App's endpoints, on both routes, traced with the App; the App's
  // route answered 403 for them.
  for (const char* path : {"/v1/chat/completions", "/demo/v1/chat/completions"}) {
    SCOPED_TRACE(path);
    const Answer keyed = call("POST", path, chat_body("support"), key_);
    EXPECT_EQ(keyed.status, 503) << keyed.body;
    EXPECT_EQ(keyed.code(), "AGENT_GATEWAY_UNAVAILABLE");
    // The newest trace comes first, so front() is the call just made. It names "demo", which the
    // admin call above did not.
    EXPECT_EQ(endpoint_traces(support.id).front().project_id, demo_.id);
  }
  // One call with the admin key and two with the project key, one per route, make three.
  EXPECT_EQ(endpoint_traces(support.id).size(), 3u);
  // Another App's key does not.
  const auto other = add_app("other", "owner-2");
  const Answer created =
      call("POST", "/v1/api-keys", R"({"name":"other","projectId":")" + other.id.to_string() + R"("})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string other_key = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
  const Answer foreign = unscoped(chat_body("support"), other_key);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.code(), "agent_access_denied");
  // Unchanged at three: the other App's key was refused before a trace was written.
  EXPECT_EQ(endpoint_traces(support.id).size(), 3u);
}

TEST_P(UnscopedChat, TheUnmodifiedOpenAiClientWorksOnBothBaseUrls) {
  for (const std::string base : {"/demo/v1", "/v1"}) {
    SCOPED_TRACE(base);
    // substr(7) cuts "Bearer " off, since the client takes the bare key and writes the header
    // itself.
    auto outcome = wexo::testing::run_openai_chat_client(origin() + base, key_.substr(7), "helper");
    // No outcome means the client could not be run here, so the test is skipped. A client that ran
    // and exited non-zero is a failure.
    if (!outcome) GTEST_SKIP() << outcome.error();
    ASSERT_EQ(outcome->process.exit_status, 0) << outcome->process.out << outcome->process.err;
    const Json& out = outcome->json;
    ASSERT_TRUE(out.is_object()) << outcome->process.out << outcome->process.err;
    EXPECT_EQ(out["content"], "Hello from the mock.");
    ASSERT_TRUE(out["header"].is_string()) << outcome->process.out;
    EXPECT_EQ(out["id"], "chatcmpl-" + out["header"].get<std::string>());
    // The streamed call must be refused with an error the client understands; a stream that
    // resolved would have added this member.
    EXPECT_FALSE(out.contains("streamResolved"));
    EXPECT_EQ(out["streamStatus"], 400);
    EXPECT_EQ(out["streamMessage"], "streaming chat completions are not supported yet");
  }
  // Two traces per base URL, one for the plain completion and one for the refused stream: 2 * 2 =
  // 4.
  EXPECT_EQ(traces().size(), 4u);
}

TEST_P(UnscopedChat, TheProfileTestRunsAnInputThroughTheProfilesCapability) {
  const std::string path = "/v1/apps/demo/profiles/" + helper_.profile_id.to_string() + "/test";
  // send() writes the header as given, so the admin key needs its "Bearer " prefix here.
  const net::HttpResponse answer = send(path, R"({"input":"Hello"})", "Bearer " + std::string(kAdminKey));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_FALSE(answer.headers.get("x-wexo-invocation-id")) << "the test answers no invocation-id header";
  const Json reply = json::read_json(answer.body).value();
  std::vector<std::string> keys;
  // Collects the names in order, so an added, missing or renamed member fails the comparison
  // below.
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"latencyMs", "output", "previewMode", "profileId", "providerKey", "version",
                                            "versionId"}));
  EXPECT_EQ(reply["profileId"], helper_.profile_id.to_string());
  // The profile and its version have separate ids: `profile_id` is the profile, `id` the version
  // that ran.
  EXPECT_EQ(reply["versionId"], helper_.id.to_string());
  EXPECT_EQ(reply["version"], 1u);
  EXPECT_EQ(reply["providerKey"], "mock");
  EXPECT_TRUE(reply["previewMode"].is_null());
  EXPECT_TRUE(reply["latencyMs"].is_number_unsigned());
  EXPECT_EQ(reply["output"]["model"], "helper");
  EXPECT_EQ(reply["output"]["choices"][0]["message"]["content"], "Hello from the mock.");
  // The provider names its own model (the capability's resource id); the rest is the built request.
  auto seen = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            R"({"messages":[{"content":"Hello","role":"user"}],"model":"gpt-test","stream":false,"user":null})");
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operation, "profile.test");
  EXPECT_EQ(rows[0].status, "completed");
  // The traced request differs from the upstream one in one value: it keeps the slug "helper"
  // where the provider was sent "gpt-test". The bare input "Hello" became a single user message,
  // with `stream` false and `user` null added.
  EXPECT_EQ(json::write_json(rows[0].request),
            R"({"messages":[{"content":"Hello","role":"user"}],"model":"helper","stream":false,"user":null})");
  // The stored response and the answer's `output` carry the same completion id, so both show the
  // same run.
  EXPECT_EQ((*rows[0].response)["id"], reply["output"]["id"]);
  auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "agent.test");
  EXPECT_EQ(root[0].status, "completed");
  // The latency answered is the duration stored in the span, not a second measurement that could
  // differ by a millisecond.
  EXPECT_EQ(root[0].duration_ms, reply["latencyMs"].get<std::int64_t>());
  EXPECT_EQ(json::write_json(*root[0].input_summary),
            R"({"imageCount":0,"mediaBytes":0,"messageCount":1,"model":"helper","previewMode":null})");

  // Any other input is sent as its compact JSON text; an input with messages is sent as it is.
  ASSERT_EQ(profile_test(helper_.profile_id, R"({"input":{ "a" : 1 },"user":" u "})").status, 200);
  seen = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body,
            R"({"messages":[{"content":"{\"a\":1}","role":"user"}],"model":"gpt-test","stream":false,"user":" u "})");
  EXPECT_EQ(traces()[0].selection_key, " u ");
  // The keys are written in sorted order because write_json sorts them; otherwise the comparison
  // would fail on order alone. No `stream` or `user` is added to such an input, and its own model
  // name stays in the trace.
  const std::string own = R"({"messages":[{"content":"Hi","role":"user"}],"model":"my-model","temperature":0})";
  ASSERT_EQ(profile_test(helper_.profile_id, R"({"input":)" + own + "}").status, 200);
  EXPECT_EQ(json::write_json(traces()[0].request), own);

  const Answer embedding = profile_test(helper_.profile_id, R"({"input":"Hello","capability":"embedding"})");
  EXPECT_EQ(embedding.status, 400);
  EXPECT_EQ(embedding.code(), "INVALID_REQUEST");
  EXPECT_EQ(embedding.message(), "the profile test endpoint currently accepts chat input");
  // The three accepted inputs are traced, the embedding request is not.
  EXPECT_EQ(traces().size(), 3u);
}

TEST_P(UnscopedChat, AFailedProfileTestIsRecordedFailedWhateverTheError) {
  wexo::testing::ChatProfileSpec slow;
  slow.slug = "slow";
  // The profile allows 500 ms and the scripted reply takes 2000 ms, so the timeout strikes well
  // before the reply.
  slow.runtime["requestTimeoutMs"] = json::json_unsigned(500);
  const auto version = wexo::testing::add_chat_profile(io_, *db_, demo_.id, slow);
  MockReply late{200,
                 R"({"choices":[{"index":0,"message":{"role":"assistant","content":"late"}}]})",
                 {},
                 std::chrono::milliseconds(2000)};
  // The reply itself is a valid completion, so its delay is the sole reason for the failure.
  mock_.script(MockRoute::chat_completions, late);
  const Answer answer = profile_test(version.profile_id, R"({"input":"Hello"})");
  // The caller still learns of the timeout through status 504 and its code; only the trace and the
  // span use the general "failed".
  EXPECT_EQ(answer.status, 504) << answer.body;
  EXPECT_EQ(answer.code(), "REQUEST_TIMEOUT");
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed") << "not timed_out: a test records failed";
  EXPECT_EQ(rows[0].error, "agent request timed out");
  auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].status, "failed");
  EXPECT_EQ(root[0].error, "agent request timed out");
  // An id that belongs to no profile, sent with a well-formed body.
  EXPECT_EQ(profile_test(Uuid::new_v4(), R"({"input":"Hello"})").status, 404);
  // With a valid body the missing credential is what gets refused, 401. The next test sends a body
  // without `input`, also without a credential, and gets 422.
  EXPECT_EQ(call("POST", "/v1/apps/demo/profiles/" + version.profile_id.to_string() + "/test",
                 std::string(R"({"input":"Hello"})"), std::nullopt)
                .status,
            401);
}

TEST_P(UnscopedChat, TheProfileTestRefusesBeforeItRuns) {
  const std::string path = "/v1/apps/demo/profiles/" + helper_.profile_id.to_string() + "/test";
  // The body is read before the credential.
  EXPECT_EQ(call("POST", path, std::string(R"({"capability":"chat"})"), std::nullopt).status, 422);
  // An unknown member is refused too, even though `input` is present and the caller is allowed.
  EXPECT_EQ(call("POST", path, std::string(R"({"input":"Hello","note":1})")).status, 422);
  // The capability must be exactly "chat": neither case nor blanks are adjusted, unlike the model
  // name of a chat call, which is trimmed.
  for (const char* capability : {"Chat", " chat", "chat "}) {
    const Answer answer =
        profile_test(helper_.profile_id, std::string(R"({"input":"Hello","capability":")") + capability + "\"}");
    EXPECT_EQ(answer.status, 400) << capability << ": " << answer.body;
    EXPECT_EQ(answer.message(), "the profile test endpoint currently accepts chat input") << capability;
  }
  // Must come after the checks above, which need the profile. Once it is deleted, the same id that
  // worked before is answered like an unknown one.
  ASSERT_EQ(call("DELETE", "/v1/apps/demo/profiles/" + helper_.profile_id.to_string()).status, 204);
  const Answer archived = profile_test(helper_.profile_id, R"({"input":"Hello"})");
  EXPECT_EQ(archived.status, 404) << archived.body;
  EXPECT_EQ(archived.message(), "resource not found");
  // None of the refusals got as far as the provider or a trace, so a refused test leaves nothing
  // behind.
  EXPECT_TRUE(mock_.requests_to(MockRoute::chat_completions).empty());
  EXPECT_TRUE(traces().empty());
}

// Each test runs once on SQLite and once on PostgreSQL, with the dialect as part of its name.
INSTANTIATE_TEST_SUITE_P(Dialects, UnscopedChat, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace unscoped_chat_test
}  // namespace wexo::cli
