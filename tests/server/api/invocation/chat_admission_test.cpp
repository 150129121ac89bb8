// Who may call POST /{project_slug}/v1/chat/completions, checked in the route's order, and that a
// refused request leaves no trace. In process, on SQLite.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "server/api/invocation/chat_completions_route.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"
#include "tests/server/auth/guard_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace chat_admission_test {

using wexo::testing::json_text;

// Each test adds two Apps and gives demo its profiles, then calls the route's handler or the
// admission step directly. The profiles have a provider type that the chat target refuses, so a
// 400 naming that type means that admission let the call through. Traces confirm it: a call
// refused at admission adds none, while one stopped at the target adds one. This body is the plain
// valid request that cases use when the body is not what they test.
constexpr std::string_view kChat = R"({"model":"helper","messages":[{"role":"user","content":"Hello"}]})";

// Records are filled in by SetUp, after the base fixture has made the database and state ready.
// demo_ is the App under test, other_ owns a key that must not work on demo, and second_ is the
// profile that the scoped key may use.
class ChatAdmission : public wexo::testing::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    // A skip or fatal failure in the base SetUp ends only that function, so without this check the
    // App setup would go on without what the base failed to prepare.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
    // The later specs are copies of this one, so they share its provider type and differ only in
    // the fields set on them. The slug left at its default is the one the cases call "helper".
    wexo::testing::ChatProfileSpec unreachable;
    unreachable.provider_type = "unreachable-type";  // admitted calls stop at the target, after admission
    helper_ = wexo::testing::add_chat_profile(io_, db(), demo_.id, unreachable).profile_id;
    wexo::testing::ChatProfileSpec second = unreachable;
    second.slug = "second";
    second_ = wexo::testing::add_chat_profile(io_, db(), demo_.id, second).profile_id;
    wexo::testing::ChatProfileSpec embedder = unreachable;
    embedder.slug = "embedder";
    // The same App gets a profile that is not for chat: a chat call naming it must be refused,
    // while admission for embeddings must find it.
    embedder.kind = "embedding";
    wexo::testing::add_chat_profile(io_, db(), demo_.id, embedder);
  }

  // The status, the error code and message (empty on success).
  std::string call(std::string slug, std::optional<std::string> authorization, std::string_view body = kChat) {
    net::HttpHeaders headers;
    // With nullopt no header is sent at all, which is what the 401 cases need; an empty string
    // would send an empty header instead.
    if (authorization) headers.set("Authorization", *authorization);
    auto answer = run(create_chat_completion(state(), std::move(slug), headers, json_text(body)));
    if (answer) return std::to_string(answer->status);
    // Status, code and message are joined with single spaces, as in "403 FORBIDDEN forbidden", so
    // one comparison covers all three and a failing case prints the whole answer.
    return std::to_string(answer.error().status()) + " " + std::string(answer.error().code()) + " " +
           answer.error().body_message();
  }
  std::string admin() const { return "Bearer " + std::string(wexo::testing::kGuardAdminKey); }
  std::size_t traces_of_demo() {
    db::EndpointTraceFilter filter;
    filter.project_id = demo_.id;
    auto traces = run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(traces) << traces.error().debug();
    // A failed query also returns 0, but the expectation above has by then failed the test, so a
    // check for no traces cannot pass because of it.
    return traces ? traces->size() : 0;
  }

  db::ProjectRecord demo_;
  db::ProjectRecord other_;
  Uuid helper_;
  Uuid second_;
};

// Rows with two faults pin the order, since only the earlier check may answer. No credential at an
// unknown App gives 401, so the credential comes before the App; an array body there gives 400, so
// the body does too. Another App's key without a model gets model_required rather than
// agent_access_denied, so the model is checked before the key's App.
TEST_F(ChatAdmission, RefusalsComeInTheRouteOrderAndLeaveNoTrace) {
  const std::string key = "Bearer " + add_key(demo_.id);
  const std::string other_key = "Bearer " + add_key(other_.id);
  // Only embeddings is set, so the chat permission keeps its default, and the "chat not permitted"
  // row relies on that default refusing.
  auth::ApiKeyPermissions embeddings_only{.embeddings = auth::EndpointPermission::access};
  const std::string no_chat = "Bearer " + add_key(demo_.id, auth::ApiKeyScopeAll{}, embeddings_only);
  // The scope holds profile ids, not slugs. This key belongs to demo and may chat, but only with
  // second, so helper is refused on scope alone.
  const std::string scoped = "Bearer " + add_key(demo_.id, auth::ApiKeyScopeSelected{{second_}});
  struct Case {
    std::string name;
    std::string slug;
    std::optional<std::string> authorization;
    std::string body;
    std::string answer;
  };
  const std::string unauthorized = "401 UNAUTHORIZED authentication required";
  const std::string not_found = "404 NOT_FOUND resource not found";
  // A key gets this same answer for an unknown model, a profile without chat and one outside its
  // scope, so it cannot tell which of these applies. An admin naming an unknown model gets the 404
  // instead.
  const std::string agent_denied = "403 agent_access_denied the requested agent is not available to this project key";
  const std::string model_required = "400 model_required model is required";
  const std::vector<Case> cases = {
      {"no credential, empty object", "demo", std::nullopt, "{}", unauthorized},
      {"no credential, unknown App", "nowhere", std::nullopt, std::string(kChat), unauthorized},
      {"unknown key", "demo", "Bearer wexo_pk_unknown", std::string(kChat), "403 FORBIDDEN forbidden"},
      {"body before the App", "nowhere", key, "[]", "400 INVALID_REQUEST request body must be an object"},
      {"stream true", "demo", key, R"({"model":"helper","stream":true,"messages":[{"role":"user","content":"x"}]})",
       "400 INVALID_REQUEST streaming chat completions are not supported yet"},
      {"unknown App", "nowhere", key, std::string(kChat), not_found},
      {"blank model", "demo", key, R"({"model":"   ","messages":[{"role":"user","content":"x"}]})", model_required},
      {"numeric model", "demo", key, R"({"model":42,"messages":[{"role":"user","content":"x"}]})", model_required},
      {"admin, numeric model", "demo", admin(), R"({"model":42,"messages":[{"role":"user","content":"x"}]})",
       model_required},
      {"another App's key", "demo", other_key, std::string(kChat), agent_denied},
      {"another App's key, missing model", "demo", other_key, R"({"messages":[{"role":"user","content":"x"}]})",
       model_required},
      {"chat not permitted", "demo", no_chat, std::string(kChat),
       "403 endpoint_access_denied the API key does not permit this endpoint"},
      {"unknown model, key", "demo", key, R"({"model":"nobody","messages":[{"role":"user","content":"x"}]})",
       agent_denied},
      {"unknown model, admin", "demo", admin(), R"({"model":"nobody","messages":[{"role":"user","content":"x"}]})",
       not_found},
      {"profile without chat, key", "demo", key, R"({"model":"embedder","messages":[{"role":"user","content":"x"}]})",
       agent_denied},
      {"profile outside the key's scope", "demo", scoped, std::string(kChat), agent_denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.slug, c.authorization, c.body), c.answer);
  }
  // This has to come before the admitted calls below, which do leave traces.
  EXPECT_EQ(traces_of_demo(), 0u);

  // Admitted: the call goes on to the capability's target, whose refusal is traced.
  const std::string unsupported = "400 INVALID_REQUEST provider type unreachable-type does not support chat";
  // The scoped key that was refused for helper passes for the profile in its scope.
  EXPECT_EQ(call("demo", scoped, R"({"model":"second","messages":[{"role":"user","content":"x"}]})"), unsupported);
  // Blanks around the model are dropped before the profile is looked up.
  EXPECT_EQ(call("demo", key, R"({"model":"  helper ","messages":[{"role":"user","content":"x"}]})"), unsupported);
  EXPECT_EQ(call("demo", admin(), std::string(kChat)), unsupported);
  // A profile can also be named by its id in text form, not just by its slug.
  EXPECT_EQ(
      call("demo", key, R"({"model":")" + helper_.to_string() + R"(","messages":[{"role":"user","content":"x"}]})"),
      unsupported);
  // One trace for each of the four admitted calls, on top of the zero counted after the refusals.
  EXPECT_EQ(traces_of_demo(), 4u);
}

// An admitted call's trace keeps its body as the request, with every image summarized, and the span
// counts the body's messages and images, whether the body is lent to the trace or copied for it.
TEST_F(ChatAdmission, AnAdmittedCallTracesItsBodyWithItsImagesSummarized) {
  const std::string key = "Bearer " + add_key(demo_.id);
  const std::string unsupported = "400 INVALID_REQUEST provider type unreachable-type does not support chat";
  const std::string image = R"({"type":"image_url","image_url":{"url":"https://example.com/a.png"}})";
  // Without an object around the address there is no url member to replace, so the stored request
  // keeps this part whole, yet the span still counts it as an image.
  const std::string image_text = R"({"type":"image_url","image_url":"https://example.com/a.png"})";  // no object
  struct Case {
    std::string body;
    std::string request;  // as stored
    std::string input_summary;
  };
  // The stored request is the prepared body, which is why each holds "stream":false though no case
  // sends stream. In the object form, the url gives way to a fixed text and a trace member with
  // the unpadded base64 SHA-256 of the address, marked as a reference. The summary counts over all
  // messages: the last case has two messages and one image.
  const std::vector<Case> cases = {
      {std::string(kChat), R"({"messages":[{"content":"Hello","role":"user"}],"model":"helper","stream":false})",
       R"({"imageCount":0,"mediaBytes":0,"messageCount":1,"model":"helper"})"},
      {R"({"model":"helper","messages":[{"role":"user","content":[)" + image_text + "]}]}",
       R"({"messages":[{"content":[{"image_url":"https://example.com/a.png","type":"image_url"}],"role":"user"}],)"
       R"("model":"helper","stream":false})",
       R"({"imageCount":1,"mediaBytes":0,"messageCount":1,"model":"helper"})"},
      {R"({"model":"helper","messages":[{"role":"user","content":"x"},{"role":"user","content":[)" + image + "]}]}",
       R"({"messages":[{"content":"x","role":"user"},{"content":[{"image_url":{"trace":{"sha256":")" +
           base64_encode(crypto::sha256(as_bytes(std::string_view("https://example.com/a.png"))),
                         Base64::standard_no_pad) +
           R"(","source":"reference"},"url":"[image content omitted]"},"type":"image_url"}],"role":"user"}],)"
           R"("model":"helper","stream":false})",
       R"({"imageCount":1,"mediaBytes":0,"messageCount":2,"model":"helper"})"},
  };
  // Ids of the traces already checked. The new trace is found as the one not in this set, so the
  // test does not depend on the order in which traces are listed.
  std::set<Uuid> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(call("demo", key, c.body), unsupported);
    db::EndpointTraceFilter filter;
    filter.project_id = demo_.id;
    auto traces = run(db().list_endpoint_traces(filter));
    ASSERT_TRUE(traces) << traces.error().debug();
    // Each call must add exactly one trace: the list holds 1, 2 and then 3 rows as the cases go
    // by.
    ASSERT_EQ(traces->size(), seen.size() + 1);
    const auto added = std::find_if(traces->begin(), traces->end(),
                                    [&](const db::EndpointTraceListRow& row) { return !seen.contains(row.id); });
    // The iterator is dereferenced next, so a missing row has to end the test here.
    ASSERT_NE(added, traces->end());
    seen.insert(added->id);
    EXPECT_EQ(json::write_json(added->request), c.request);
    auto spans = run(db().list_trace_spans(added->id));
    ASSERT_TRUE(spans) << spans.error().debug();
    ASSERT_EQ(spans->size(), 1u);
    ASSERT_TRUE(spans->front().input_summary);
    EXPECT_EQ(json::write_json(*spans->front().input_summary), c.input_summary);
  }
}

// Even the admin is refused, and with app_disabled rather than the 404 of an unknown App, so a
// caller can tell the two apart.
TEST_F(ChatAdmission, ADisabledAppRefusesEveryCallerAndSaysItIsDisabled) {
  const std::string key = "Bearer " + add_key(demo_.id);
  db::ProjectUpdate update;
  update.enabled = false;
  ASSERT_TRUE(run(db().update_project(demo_.id, update)));
  EXPECT_EQ(call("demo", key), "403 app_disabled this App is disabled");
  EXPECT_EQ(call("demo", admin()), "403 app_disabled this App is disabled");
  EXPECT_EQ(call("nowhere", key), "404 NOT_FOUND resource not found");
  // The same refusal straight from the admission step, where the error's kind can be compared
  // instead of its text.
  auto admitted = run(admit_invocation(state(), authorization(key), "demo", &auth::ApiKeyPermissions::chatCompletions,
                                       "helper", "chat", std::nullopt));
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().kind(), ApiError::Kind::AppDisabled);
  EXPECT_EQ(traces_of_demo(), 0u);
}

// The permission is passed as a pointer to a member, so one admission function can check whichever
// endpoint its route stands for. The same key shows both outcomes: admitted through its embeddings
// member, refused through chatCompletions.
TEST_F(ChatAdmission, SharedAdmissionChecksTheRoutesOwnPermission) {
  auth::ApiKeyPermissions embeddings_only{.embeddings = auth::EndpointPermission::access};
  const std::string no_chat = "Bearer " + add_key(demo_.id, auth::ApiKeyScopeAll{}, embeddings_only);
  auto admitted = run(admit_invocation(state(), authorization(no_chat), "demo", &auth::ApiKeyPermissions::embeddings,
                                       "embedder", "embedding", std::string("user-1")));
  ASSERT_TRUE(admitted) << admitted.error().debug();
  EXPECT_EQ(admitted->project.id, demo_.id);
  EXPECT_EQ(admitted->profile.profile_slug, "embedder");
  EXPECT_EQ(admitted->profile.capability_kind, "embedding");
  auto refused = run(admit_invocation(state(), authorization(no_chat), "demo",
                                      &auth::ApiKeyPermissions::chatCompletions, "helper", "chat", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::EndpointAccessDenied);
  // No credential, an unknown App and an unknown model together: the missing credential answers
  // first here too.
  auto unauthenticated = run(admit_invocation(state(), net::HttpHeaders{}, "nowhere",
                                              &auth::ApiKeyPermissions::embeddings, "x", "embedding", std::nullopt));
  ASSERT_FALSE(unauthenticated);
  EXPECT_EQ(unauthenticated.error().kind(), ApiError::Kind::Unauthorized);
}

}  // namespace chat_admission_test
}  // namespace wexo::server::api
