// POST /v1/runtime-extensions/{extension_id}/projects/{project_id}/invoke through the built program,
// on SQLite and on PostgreSQL: two configured extensions, Apps bound to them in every way, chat
// capabilities on the mock OpenAI-compatible server and OpenClaw tools on the scripted OpenClaw
// stand-in; the answers, what reaches the providers, and the trace and span of every call.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"
#include "tests/support/mock_chat_reply.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/scripted_openclaw_rpc.hpp"

namespace wexo::cli {
namespace extension_invoke_route_test {

using namespace std::chrono_literals;
using wexo::testing::chat_reply;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;
using wexo::testing::OpenClawRpcSend;

// Plays the part of a runtime extension that asks the running program to perform a chat or a tool
// call for an App, and checks the answer, the provider traffic and the stored rows. The fixture
// configures two extensions before the program starts, binds Apps to them over the API, and
// connects one App to a mock chat provider and a scripted gateway. An Effect describes one
// request; invoke() sends it, and new_trace() and only_span() fetch the rows it left. new_trace()
// remembers what it has returned, so calls and look-ups have to alternate.
constexpr std::string_view kAdminKey = "extension-invoke-admin-key-0123456789";
constexpr std::string_view kDeploymentId = "dep_extension_invoke";
// Used on both sides: the test encrypts the connection secrets with it, and the program receives
// it through its environment. The two must be equal, or the program cannot decrypt the provider
// tokens.
constexpr std::string_view kProviderSecret = "extension-invoke-provider-secret-0123";
constexpr std::string_view kCredentialA = "ext-a-credential-0123456789abcdef";
// Has to differ from the first credential, because tests present one extension's valid credential
// for the other and expect a refusal.
constexpr std::string_view kCredentialB = "ext-b-credential-0123456789abcdef";

// The id is also the file name that prepare_home() gives the manifest and the path that
// extension_entry() refers to, so the three have to be changed together.
std::string manifest(std::string_view id) {
  return R"({"schemaVersion":1,"id":")" + std::string(id) +
         R"(","name":"Extension","protocol":"wexo.runtime-extension/1","capabilities":["runtime.rpc"],)"
         R"("rpcMethods":["ping"]})";
}

// Starts with a line break, so that the table header begins on its own line whatever text comes
// before and entries can simply be joined. In these tests the extension is the caller, and none of
// them expects a request at base_url.
std::string extension_entry(std::string_view id, std::string_view credential) {
  return "\n[[server.runtime_extensions]]\nmanifest = \"extensions/" + std::string(id) +
         ".json\"\nbase_url = \"http://127.0.0.1:9/\"\ncredential = \"" + std::string(credential) + "\"\n";
}

std::string bearer(std::string_view credential) { return "Bearer " + std::string(credential); }

Json parsed(std::string_view text) { return json::read_json(text).value(); }

// The tests fill this by position, and four neighbouring fields are strings or take one. Changing
// their order would still compile and would send, say, the operation id as the capability.
struct Effect {
  Uuid profile;
  Uuid version;
  std::string capability = "chat";
  std::string operation = "op-1";
  // Pasted into the body as it is, so a text needs its own quotes: "hello" with the quotes is a
  // JSON string, without them the whole body is invalid.
  std::string input = "null";  // JSON text
  // Unset leaves the key out of the body, while a blank text is sent; the tool checks cover both.
  std::optional<std::string> tool;
};

// Capability, operation and tool go through the JSON writer because tests put tabs and blanks into
// them, and a raw tab inside a JSON string would make the body unreadable. The input is not
// escaped, since it is JSON already.
std::string effect_body(const Effect& e) {
  std::string body = R"({"profileId":")" + e.profile.to_string() + R"(","profileVersionId":")" + e.version.to_string() +
                     R"(","capability":)" + json::write_json(Json(e.capability)) + R"(,"operationId":)" +
                     json::write_json(Json(e.operation)) + R"(,"input":)" + e.input;
  if (e.tool) body += R"(,"tool":)" + json::write_json(Json(*e.tool));
  return body + "}";
}

// The App demo carries nearly all tests; the other three exist for the binding checks. Profiles,
// provider connections and the trace look-ups of new_trace() all belong to demo.
class ExtensionInvokeRoute : public wexo::testing::ServerProgramTest {
 protected:
  ExtensionInvokeRoute() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  // The manifests and variables have to be in place before the program reads its configuration,
  // because the entries from extra_config() name these files.
  void prepare_home() override {
    for (const char* id : {"ext-a", "ext-b"}) {
      wexo::testing::write_text_file(home_.wexo() / "extensions" / (std::string(id) + ".json"), manifest(id));
    }
    home_.env().set("WEXO_PROVIDER_SECRET_KEY", std::string(kProviderSecret));
    // Five seconds, short enough for the timeout test to show that a version's own limit can be
    // smaller or larger than this one.
    home_.env().set("WEXO_REQUEST_TIMEOUT_MS", "5000");
  }
  std::string extra_config() override {
    return extension_entry("ext-a", kCredentialA) + extension_entry("ext-b", kCredentialB);
  }
  void SetUp() override {
    ServerProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function; going on would use a
    // program and a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
    off_ = add_app("off", "owner-3");
    bare_ = add_app("bare", "owner-4");
    // The four Apps cover the ways to be bound: demo to ext-a without a release reference, other
    // to ext-b, off to ext-a but disabled, and bare to nothing, as no bind() follows for it.
    bind("demo", R"({"extensionId":"ext-a"})");  // no release reference
    bind("other", R"({"extensionId":"ext-b","activeReleaseRef":"r1"})");
    bind("off", R"({"extensionId":"ext-a","enabled":false,"activeReleaseRef":"r1"})");
    wexo::testing::add_provider_connection(io_, *db_, "demo", "mock", "openai-compatible", mock_.base_url() + "/v1",
                                           std::string(kProviderSecret));
    add_openclaw_connection("claw");
    helper_ = wexo::testing::add_chat_profile(io_, *db_, demo_.id);
  }

  // The assertion leaves just this helper, not SetUp, but GoogleTest does not run the test body
  // after a fatal failure in SetUp.
  void bind(const std::string& slug, const std::string& body) {
    const Answer answer = call("PUT", "/v1/apps/" + slug + "/extensions/runtime", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // Writes the row straight to the database, so the secret has to be encrypted here in the form
  // the program expects. secret_keys lists the field names inside that JSON, here the single
  // "token".
  void add_openclaw_connection(const std::string& key) {
    server::db::NewProviderConnection connection{
        .provider_key = key,
        .source_kind = "registry",
        .source_key = "openclaw",
        .name = "OpenClaw",
        .provider_type = "openclaw",
        .base_url = gateway_.url(),
        .encrypted_secret_json =
            server::auth::encrypt_provider_secret(R"({"token":"gateway-token"})", kProviderSecret).value(),
        .secret_keys = {"token"},
        .status = "configured"};
    auto stored = io_.run(db_->upsert_provider_connection("demo", std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  server::db::ProfileVersionRow add_profile(wexo::testing::ChatProfileSpec spec) {
    return wexo::testing::add_chat_profile(io_, *db_, demo_.id, spec);
  }
  // A profile of demo whose version has one "tool" capability.
  server::db::ProfileVersionRow add_tool_profile(std::string slug, std::string provider_type,
                                                 std::optional<std::string> resource_id = std::string("main"),
                                                 std::string provider_key = "claw") {
    // The tools are listed in three forms: a plain string, an object with a name and an object
    // with just an id. "search" and "lookup" can be called, "other" cannot. The resource id serves
    // as the agent id sent to the gateway; without one the call is refused.
    return add_profile({.slug = std::move(slug),
                        .provider_type = std::move(provider_type),
                        .provider_key = std::move(provider_key),
                        .resource_id = std::move(resource_id),
                        .config = parsed(R"({"tools":["search",{"name":"lookup"},{"id":"other"}]})"),
                        .kind = "tool"});
  }
  // The stand-in advertises "tools.invoke" besides its usual methods.
  void advertise_tools_invoke() {
    // Kept out of SetUp, since one test needs a gateway that does not offer the method. It must
    // run before the invocation, because the list is announced when the program connects.
    auto methods = wexo::testing::ScriptedOpenClawRpc::all_methods();
    methods.push_back("tools.invoke");
    gateway_.rpc().set_methods(methods);
  }

  // The defaults form the one pair that is allowed on demo. An unset authorization sends no
  // header. The extension id goes into the path as written, so a test can pass a percent-encoded
  // one.
  Answer invoke(const Uuid& project, const std::string& body,
                std::optional<std::string> authorization = bearer(kCredentialA), std::string extension = "ext-a") {
    return call("POST", "/v1/runtime-extensions/" + extension + "/projects/" + project.to_string() + "/invoke", body,
                authorization);
  }
  Answer invoke(const Effect& effect) { return invoke(demo_.id, effect_body(effect)); }
  Effect chat(const server::db::ProfileVersionRow& version) { return Effect{version.profile_id, version.id}; }

  // Without a project the filter spans all Apps, which is what the "nothing was traced" checks
  // need. A failed query gives an empty list but is also recorded as a failure, so it cannot pass
  // for "no traces".
  std::vector<server::db::EndpointTraceListRow> traces(std::optional<Uuid> project = std::nullopt) {
    server::db::EndpointTraceFilter filter;
    filter.project_id = project;
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<server::db::EndpointTraceListRow>{};
  }
  // The trace made since the last call of this, which must be the only new one.
  server::db::EndpointTraceListRow new_trace() {
    // insert() reports whether the id was new, so rows returned earlier drop out. If a test makes
    // two calls on demo before asking, the count is two and the check fails.
    std::vector<server::db::EndpointTraceListRow> fresh;
    for (auto& row : traces(demo_.id)) {
      if (seen_traces_.insert(row.id).second) fresh.push_back(std::move(row));
    }
    EXPECT_EQ(fresh.size(), 1u);
    // There is no row to return, and a fatal assertion is not allowed in a function with a result,
    // so the test is ended by an exception.
    if (fresh.empty()) throw std::runtime_error("no new trace");
    return fresh.front();
  }
  // Every invocation traced here is expected to have a single span; none or several is a failure.
  server::db::TraceSpanRow only_span(const server::db::EndpointTraceListRow& trace) {
    auto rows = io_.run(db_->list_trace_spans(trace.id));
    EXPECT_TRUE(rows) << rows.error().debug();
    EXPECT_EQ(rows ? rows->size() : 0u, 1u);
    if (!rows || rows->empty()) throw std::runtime_error("no span");
    return rows->front();
  }
  // The answer is the error, and the call's trace and span ended "failed" with its message.
  void expect_failed(const Answer& answer, int status, std::string_view code, std::string_view message) {
    // Uses up one new trace, so it has to follow its invocation directly and must not be combined
    // with a separate new_trace() for the same call.
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.code(), code);
    EXPECT_EQ(answer.message(), message);
    const auto trace = new_trace();
    EXPECT_EQ(trace.status, "failed");
    EXPECT_EQ(trace.error, std::string(message));
    EXPECT_FALSE(trace.response.has_value());
    const auto span = only_span(trace);
    EXPECT_EQ(span.status, "failed");
    EXPECT_EQ(span.error, std::string(message));
    EXPECT_FALSE(span.output_summary.has_value());
  }
  // Binds the arguments to the numbered placeholders of the statement, $1 being the first. Used
  // for states the tests set up directly in the database, such as an archived version or a
  // trigger.
  template <typename... A>
  void exec(const sql::Statement& statement, const A&... args) {
    auto done = io_.run(db_->pool().execute(statement, args...));
    ASSERT_TRUE(done) << done.error().debug();
  }

  // Both servers run on the executor of the base class, which is constructed before these members,
  // and they exist before SetUp asks for their addresses.
  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  wexo::testing::ScriptedOpenClawGateway gateway_{io_.executor()};
  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
  server::db::ProjectRecord off_;
  server::db::ProjectRecord bare_;
  server::db::ProfileVersionRow helper_;
  // Grows over one test. GoogleTest builds a new fixture for each test, so nothing carries over.
  std::set<Uuid> seen_traces_;
};

// Two layers are told apart by status: 401 when the credential does not prove the named extension,
// 403 when it does but the App is not bound to it. Neither leaves a trace.
TEST_P(ExtensionInvokeRoute, OnlyTheBoundExtensionWithItsOwnCredentialIsServed) {
  const std::string body = effect_body(chat(helper_));
  const std::string a(kCredentialA);
  // The scheme is case-sensitive, as lower-case "bearer" is refused. The near misses are the right
  // credential with its last character missing and with one added, and the last entry is the valid
  // credential of the other extension.
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,        "bearer " + a,        "Basic ZXh0LWE6c2VjcmV0",
      "Wexo " + a,         "Bearer    ",         "Bearer " + a.substr(0, a.size() - 1),
      "Bearer " + a + "x", bearer(kCredentialB),
  };
  for (const auto& authorization : refused) {
    SCOPED_TRACE(authorization.value_or("(none)"));
    const Answer answer = invoke(demo_.id, body, authorization);
    EXPECT_EQ(answer.status, 401) << answer.body;
    EXPECT_EQ(answer.code(), "UNAUTHORIZED");
  }
  // An extension that is not configured, and one whose own credential is another.
  EXPECT_EQ(invoke(demo_.id, body, bearer(kCredentialA), "ext-z").status, 401);
  // ext-b is configured, but the credential presented is the one of ext-a; a valid credential
  // counts just for its own extension.
  EXPECT_EQ(invoke(demo_.id, body, bearer(kCredentialA), "ext-b").status, 401);
  EXPECT_EQ(invoke(demo_.id, body, bearer(kCredentialA), "ext-a%20").status, 401);

  // Authenticated, but not the App's extension: another one's, a disabled binding, none at all,
  // an App that does not exist.
  for (const Uuid& project : {other_.id, off_.id, bare_.id, Uuid::new_v4()}) {
    // An App that does not exist gets the same 403 as one bound elsewhere, so the caller cannot
    // learn from the answer which ids are in use.
    SCOPED_TRACE(project.to_string());
    const Answer answer = invoke(project, body);
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_EQ(answer.code(), "FORBIDDEN");
  }
  EXPECT_EQ(invoke(demo_.id, body, bearer(kCredentialB), "ext-b").status, 403);
  // Asked without a project, so it covers the traces of all Apps, not just demo's.
  EXPECT_TRUE(traces().empty());
  // ext-b on its own App passes (and finds no such profile there).
  EXPECT_EQ(invoke(other_.id, body, bearer(kCredentialB), "ext-b").status, 404);
  // The profile in the body belongs to demo, hence the 404, but the caller was accepted and so the
  // call is traced. The trace is filed under the App other and does not disturb new_trace().
  EXPECT_EQ(traces(other_.id).size(), 1u);

  // The credential with blanks around it, on an App bound without release reference.
  const Answer served = invoke(demo_.id, body, "Bearer  \t" + a + " \t ");
  // Blanks and tabs around the credential are dropped before it is compared, whereas the missing
  // or added characters above were not forgiven.
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(new_trace().status, "completed");
  // A project id that is not a UUID is the path reader's refusal.
  EXPECT_EQ(call("POST", "/v1/runtime-extensions/ext-a/projects/demo/invoke", body, bearer(kCredentialA)).status, 400);
}

// From here on the caller is accepted, so even a request with an invalid field gets a trace and a
// span, both ended as failed with the message of the answer.
TEST_P(ExtensionInvokeRoute, RefusedRequestsLeaveAFailedTrace) {
  // A version that does exist in the same App but under another profile; pinning it together with
  // helper_'s profile must look like a missing resource.
  const auto stranger = add_profile({.slug = "stranger"});
  const auto archived = wexo::testing::add_profile_version(io_, *db_, helper_.profile_id, {});
  // Copying created_at into archived_at gives a valid time in the column's own format, so one
  // statement serves both databases.
  exec(sql::Statement::both("UPDATE agent_profile_versions SET archived_at = created_at WHERE id = $1"), archived.id);
  const std::string invalid = "INVALID_REQUEST";
  const std::string kinds = "runtime extensions may invoke chat or tool capabilities";
  struct Case {
    Effect effect;
    int status;
    std::string code;
    std::string message;
  };
  // The checks run as length, characters, then kind: "ch" is too short, "ch@t" is long enough but
  // has a bad character, and "embed" and "Chat" are well formed but not one of the two kinds.
  // Lengths are taken without outer blanks, so " o " fails as the single letter "o". The version
  // of helper_ has no tool capability, so asking for one is answered as not found.
  const std::vector<Case> cases = {
      {{helper_.profile_id, helper_.id, "embed"}, 400, invalid, kinds},
      {{helper_.profile_id, helper_.id, "Chat"}, 400, invalid, kinds},
      {{helper_.profile_id, helper_.id, "ch"}, 400, invalid, "invalid capability length"},
      {{helper_.profile_id, helper_.id, "ch@t"}, 400, invalid, "invalid capability characters"},
      {{helper_.profile_id, helper_.id, "chat", "a b"}, 400, invalid, "invalid operation ID characters"},
      {{helper_.profile_id, helper_.id, "chat", " o "}, 400, invalid, "invalid operation ID length"},
      {{helper_.profile_id, stranger.id}, 404, "NOT_FOUND", "resource not found"},
      {{helper_.profile_id, archived.id}, 404, "NOT_FOUND", "resource not found"},
      {{helper_.profile_id, helper_.id, "tool", "op-1", "null", "search"}, 404, "NOT_FOUND", "resource not found"},
      // The profile is resolved before the tool is asked for.
      {{helper_.profile_id, helper_.id, "tool"}, 404, "NOT_FOUND", "resource not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(effect_body(c.effect));
    expect_failed(invoke(c.effect), c.status, c.code, c.message);
  }
  // None of the refusals may have cost a provider request.
  EXPECT_TRUE(mock_.requests_to(MockRoute::chat_completions).empty());

  // A version outside the rollout is still run when it is pinned; the capability is stored as sent.
  const auto outside = wexo::testing::add_profile_version(io_, *db_, helper_.profile_id, {});
  const Answer answer = invoke(Effect{helper_.profile_id, outside.id, " chat ", "\top-2 "});
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto trace = new_trace();
  EXPECT_EQ(trace.status, "completed");
  // Blanks are removed for the checks and for choosing the capability, but the rows keep the exact
  // text that was sent.
  EXPECT_EQ(trace.capability_kind, " chat ");
  EXPECT_EQ(trace.selection_key, "\top-2 ");
  EXPECT_EQ(trace.profile_version_id, outside.id);
  EXPECT_EQ(only_span(trace).capability_kind, " chat ");
}

// A model answer that is a JSON object becomes the output as it is; any other text, like the "hi"
// below, is wrapped as {"dialogue":"hi"}.
TEST_P(ExtensionInvokeRoute, ChatRunsTheProfileOnItsProvider) {
  mock_.script(MockRoute::chat_completions, chat_reply(R"({"x":1})"));
  Effect effect = chat(helper_);
  effect.operation = "op-7";
  effect.input = R"("hello")";
  effect.tool = "  ";  // ignored for chat
  const Answer object = invoke(effect);
  EXPECT_EQ(object.status, 200) << object.body;
  EXPECT_EQ(object.body, R"({"output":{"x":1}})");

  const auto sent = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(sent.size(), 1u);
  const Json request = parsed(sent[0].body);
  EXPECT_EQ(request["model"], "gpt-test");  // the provider's model; the profile slug went in as the request's
  EXPECT_EQ(request["stream"], false);
  // A text input is used as the message content without its JSON quotes. An input of another type
  // is sent as its JSON text, as the {"n":5} further down shows.
  EXPECT_EQ(json::write_json(request["messages"]), R"([{"content":"hello","role":"user"}])");

  const auto trace = new_trace();
  EXPECT_EQ(trace.status, "completed");
  EXPECT_EQ(trace.operation, "runtime.extension.effect");
  EXPECT_EQ(trace.selection_key, "op-7");
  EXPECT_EQ(trace.capability_kind, "chat");
  EXPECT_EQ(trace.profile_id, helper_.profile_id);
  EXPECT_EQ(trace.profile_version_id, helper_.id);
  // The effect is not called through an endpoint, and the rows name neither the provider nor a
  // session, although a provider did run.
  EXPECT_FALSE(trace.endpoint_id.has_value());
  EXPECT_FALSE(trace.provider_key.has_value());
  EXPECT_FALSE(trace.gateway_session_id.has_value());
  EXPECT_FALSE(trace.error.has_value());
  // Stored as the trace's request and the span's input alike. It identifies the call but does not
  // hold the input, so "hello" must not appear in it. The keys are in sorted order because the
  // comparison is on text.
  const std::string summary = R"({"capability":"chat","extensionId":"ext-a","operationId":"op-7","profileId":")" +
                              helper_.profile_id.to_string() + R"(","profileVersionId":")" + helper_.id.to_string() +
                              R"("})";
  EXPECT_EQ(json::write_json(trace.request), summary);
  ASSERT_TRUE(trace.response.has_value());
  EXPECT_EQ(json::write_json(*trace.response), R"({"x":1})");
  ASSERT_TRUE(trace.latency_ms.has_value());
  const auto span = only_span(trace);
  // The request id of the trace doubles as the id of its span, which links the two rows besides
  // the trace id.
  EXPECT_EQ(span.id, trace.request_id);
  EXPECT_EQ(span.name, "runtime.extension.effect");
  EXPECT_EQ(span.kind, "runtime_extension");
  EXPECT_EQ(span.observation_type, "span");
  EXPECT_EQ(span.status, "completed");
  EXPECT_FALSE(span.parent_span_id.has_value());
  EXPECT_FALSE(span.provider_key.has_value());
  EXPECT_FALSE(span.model.has_value());
  EXPECT_EQ(json::write_json(span.attributes), R"({"extensionId":"ext-a"})");
  ASSERT_TRUE(span.input_summary.has_value());
  EXPECT_EQ(json::write_json(*span.input_summary), summary);
  ASSERT_TRUE(span.output_summary.has_value());
  EXPECT_EQ(json::write_json(*span.output_summary), json::write_json(*trace.response));
  ASSERT_TRUE(span.duration_ms.has_value());
  // The span lies within the trace, so its duration can equal the trace's latency but not exceed
  // it.
  EXPECT_GE(*trace.latency_ms, *span.duration_ms);

  // Plain text is a dialogue; the request id reaches the provider's trace as the invocation.
  mock_.script(MockRoute::chat_completions, chat_reply("hi"));
  effect.input = R"({"n":5})";
  const Answer text = invoke(effect);
  EXPECT_EQ(text.status, 200) << text.body;
  EXPECT_EQ(text.body, R"({"output":{"dialogue":"hi"}})");
  EXPECT_EQ(json::write_json(parsed(mock_.requests_to(MockRoute::chat_completions).at(1).body)["messages"]),
            R"([{"content":"{\"n\":5}","role":"user"}])");
  EXPECT_EQ(json::write_json(*new_trace().response), R"({"dialogue":"hi"})");

  // A provider failure is the capability's error, recorded on both rows.
  mock_.script(MockRoute::chat_completions, MockReply{.status = 500, .body = R"({"error":{"message":"down"}})"});
  const Answer failed = invoke(effect);
  EXPECT_EQ(failed.status, 502) << failed.body;
  // The expected message is taken from the answer itself: the wording is left open, but both rows
  // have to repeat it.
  expect_failed(failed, 502, "PROVIDER_ERROR", failed.message());
}

// The reply delays are chosen around the limits: 2 s is more than the quick version's 100 ms and
// less than the Server's 5 s, and 6 s is more than the Server's. The waiting alone takes about
// eight seconds per database.
TEST_P(ExtensionInvokeRoute, TheVersionsTimeoutBoundsTheChat) {
  // The Server's own setting is 5 s.
  const auto quick = add_profile({.slug = "quick", .runtime = parsed(R"({"requestTimeoutMs":100})")});
  // The limit is given as text, not as a number, and is ignored. Read as 1000 ms it would cut off
  // the reply that comes after 2 s; under the Server's 5 s the reply arrives.
  const auto textual = add_profile({.slug = "textual", .runtime = parsed(R"({"requestTimeoutMs":"1000"})")});
  // A limit above the Server's setting is honoured: the reply after 6 s must still be delivered,
  // so the version's value replaces the 5 s and is not capped by it.
  const auto patient = add_profile({.slug = "patient", .runtime = parsed(R"({"requestTimeoutMs":999999})")});

  mock_.script(MockRoute::chat_completions, chat_reply("late", 2s));
  expect_failed(invoke(chat(quick)), 504, "REQUEST_TIMEOUT", "agent request timed out");
  mock_.script(MockRoute::chat_completions, chat_reply("in time", 2s));
  EXPECT_EQ(invoke(chat(textual)).body, R"({"output":{"dialogue":"in time"}})");
  mock_.script(MockRoute::chat_completions, chat_reply("slow", 6s));
  EXPECT_EQ(invoke(chat(patient)).body, R"({"output":{"dialogue":"slow"}})");
}

// A missing tool name is reported before an unsuitable provider type, which the profile "remote"
// shows: with a blank tool it complains about the tool, with "search" about the provider.
TEST_P(ExtensionInvokeRoute, ToolChecksComeInOrder) {
  const auto tools = add_tool_profile("tools", "openclaw");
  const auto remote = add_tool_profile("remote", "openai-compatible", std::string("main"), "mock");
  const auto agentless = add_tool_profile("agentless", "openclaw", std::nullopt);
  const std::string invalid = "INVALID_REQUEST";
  struct Case {
    server::db::ProfileVersionRow version;
    std::optional<std::string> tool;
    std::string message;
  };
  // "Search" fails while "search" is listed, so names are compared with their case. "other" is
  // listed by id alone and is not available. The agentless profile does list "search", so what is
  // left to complain about is the agent id.
  const std::vector<Case> cases = {
      {tools, "  ", "tool is required"},
      {tools, std::nullopt, "tool is required"},
      {remote, " ", "tool is required"},
      {remote, "search", "provider type openai-compatible does not support direct Tool invocation"},
      {tools, "x", "Tool x is not available in the selected Profile version"},
      {tools, "Search", "Tool Search is not available in the selected Profile version"},
      {tools, "other", "Tool other is not available in the selected Profile version"},
      {agentless, "search", "OpenClaw Tool capability is missing an Agent ID"},
  };
  for (const Case& c : cases) {
    Effect effect{c.version.profile_id, c.version.id, "tool"};
    effect.tool = c.tool;
    SCOPED_TRACE(effect_body(effect));
    expect_failed(invoke(effect), 400, invalid, c.message);
  }
  // All of these refusals come before the program opens a connection to the gateway.
  EXPECT_TRUE(gateway_.rpc().connects().empty());

  // A gateway without "tools.invoke" in its hello gets no call, and its connection is closed.
  Effect effect{tools.profile_id, tools.id, "tool"};
  effect.tool = "search";
  expect_failed(invoke(effect), 502, "PROVIDER_ERROR",
                "OpenClaw Gateway does not advertise required method tools.invoke");
  EXPECT_EQ(gateway_.rpc().methods_called(), std::vector<std::string>{"connect"});
  // The close reaches the gateway on its own time, perhaps after the HTTP answer, so the test
  // waits for it and does not read the count at once.
  EXPECT_TRUE(gateway_.rpc().wait_until([](const auto& rpc) { return rpc.closes_received() == 1; }));
}

// The program opens a connection for each invocation, calls "connect" and then "tools.invoke" on
// it, and closes it. The indexes and counts below follow from that: two requests and one close per
// call.
TEST_P(ExtensionInvokeRoute, ToolsRunOnTheOpenClawGateway) {
  const auto tools = add_tool_profile("tools", "openclaw");
  advertise_tools_invoke();
  auto& rpc = gateway_.rpc();
  rpc.script("tools.invoke", {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"ok":true})"))});
  Effect effect{tools.profile_id, tools.id, "tool"};
  // The blanks are removed before the tool is looked up, and the gateway receives the name
  // "search".
  effect.tool = " search ";
  const Answer nothing = invoke(effect);
  EXPECT_EQ(nothing.status, 200) << nothing.body;
  EXPECT_EQ(nothing.body, R"({"output":null})");
  const auto trace = new_trace();
  EXPECT_EQ(trace.status, "completed");
  // A result without "output" is stored as a JSON null, which is different from having no
  // response, as failed calls do.
  EXPECT_EQ(json::write_json(*trace.response), "null");
  const auto requests = rpc.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The ids count from the start of a connection: "connect" was the first request, so the
  // invocation is number 2. The next call below sees the same id, because it has a new connection.
  EXPECT_EQ(requests[1]["id"], "wexo-2");
  EXPECT_EQ(requests[1]["method"], "tools.invoke");
  // The idempotency key is the request id of the trace, so it belongs to this one invocation. The
  // arguments are null because the Effect's input was left at its default.
  EXPECT_EQ(json::write_json(requests[1]["params"]), R"({"agentId":"main","args":null,"idempotencyKey":")" +
                                                         trace.request_id.to_string() + R"(","name":"search"})");
  EXPECT_TRUE(rpc.connects().at(0).proof_valid);
  EXPECT_TRUE(rpc.wait_until([](const auto& r) { return r.closes_received() == 1; }));

  // Arguments go as they came; a listed object's name is a tool too.
  rpc.script("tools.invoke", {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"ok":true,"output":{"a":[1,"b"]}})"))});
  effect.tool = "lookup";
  effect.input = R"({"q":"x","n":[1.5,null]})";
  const Answer output = invoke(effect);
  EXPECT_EQ(output.status, 200) << output.body;
  EXPECT_EQ(output.body, R"({"output":{"a":[1,"b"]}})");
  EXPECT_EQ(json::write_json(*new_trace().response), R"({"a":[1,"b"]})");
  // Index 3 is the fourth request over both calls: connect, invoke, connect, invoke. The values
  // are unchanged, and just the order of the keys is sorted.
  EXPECT_EQ(json::write_json(rpc.requests().at(3)["params"]["args"]), R"({"n":[1.5,null],"q":"x"})");
  EXPECT_EQ(rpc.requests().at(3)["id"], "wexo-2");

  // A result whose "ok" is not the boolean true, and a refused request.
  rpc.script("tools.invoke", {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"ok":"true","output":1})"))});
  expect_failed(invoke(effect), 502, "PROVIDER_ERROR", "OpenClaw tools.invoke failed: tool invocation was rejected");
  rpc.script("tools.invoke", {OpenClawRpcSend::text(wexo::testing::rpc_error(" not\x07 allowed "))});
  // The control character and the outer blanks of the gateway's text are gone from the message
  // that the caller sees.
  expect_failed(invoke(effect), 502, "PROVIDER_ERROR", "OpenClaw tools.invoke failed: not allowed");
  // Four invocations in this test, two served and two failed, and each has to close its
  // connection.
  EXPECT_TRUE(rpc.wait_until([](const auto& r) { return r.closes_received() == 4; }));
}

// The triggers refuse updates but not inserts, so the trace and the span can still be created and
// then stay at "pending". The caller must get the outcome of the call all the same.
TEST_P(ExtensionInvokeRoute, RecordsThatCannotBeCompletedDoNotChangeTheAnswer) {
  for (const char* table : {"trace_spans", "endpoint_traces"}) {
    const std::string trigger = std::string("refuse_") + table;
    // SQLite takes the refusal in the trigger body, while PostgreSQL needs a function for the
    // trigger to execute.
    if (GetParam() == sql::Dialect::sqlite) {
      exec(sql::Statement::both(std::string("CREATE TRIGGER ") + trigger + " BEFORE UPDATE ON " + table +
                                " BEGIN SELECT RAISE(ABORT, 'updates refused'); END"));
    } else {
      exec(sql::Statement::both(std::string("CREATE FUNCTION ") + trigger +
                                "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'updates refused'; "
                                "END $$"));
      // Has to come after the function, which PostgreSQL looks up when the trigger is created. The
      // two may share a name because they are different kinds of object.
      exec(sql::Statement::both(std::string("CREATE TRIGGER ") + trigger + " BEFORE UPDATE ON " + table +
                                " FOR EACH ROW EXECUTE FUNCTION " + trigger + "()"));
    }
  }
  mock_.script(MockRoute::chat_completions, chat_reply(R"({"done":true})"));
  const Answer answer = invoke(chat(helper_));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"output":{"done":true}})");
  const auto trace = new_trace();
  EXPECT_EQ(trace.status, "pending");
  EXPECT_EQ(only_span(trace).status, "pending");
  // The failed updates show up in the program's output alone. That output is read from another
  // process and may lag behind the answer, so the test waits for both messages before it searches
  // for the request id.
  EXPECT_TRUE(wexo_->wait_for_out("could not complete runtime extension span")) << wexo_->out();
  EXPECT_TRUE(wexo_->wait_for_out("could not complete endpoint trace")) << wexo_->out();
  EXPECT_NE(wexo_->out().find(trace.request_id.to_string()), std::string::npos);

  // The capability's own error is still the answer.
  const Answer refused = invoke(Effect{helper_.profile_id, helper_.id, "embed"});
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.message(), "runtime extensions may invoke chat or tool capabilities");
  // The failed update is hidden from the caller here too: the row says "pending" although the
  // answer was an error.
  EXPECT_EQ(new_trace().status, "pending");
}

// Each test runs once per dialect and reads the current one through GetParam() where the SQL has
// to differ, as in the trigger test.
INSTANTIATE_TEST_SUITE_P(Dialects, ExtensionInvokeRoute,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace extension_invoke_route_test
}  // namespace wexo::cli
