// POST /{project_slug}/v1/rpc through the built program, on SQLite and on PostgreSQL: an App bound to
// a runtime extension (the mock of tests/support, plain or TLS) called with a project API key or a
// launch token; the checks answered before anything is recorded, the forwarded request as the
// extension sees it, the relayed reply, the trace and span of each call and the failure log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/mock_runtime_extension.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::cli {
namespace runtime_rpc_route_test {

using namespace std::chrono_literals;
using wexo::testing::ExtensionReply;

// Binds the App demo to mock extensions, sends JSON-RPC calls to the program and compares four
// views of each call: the answer, the request the mock received, the trace and span rows, and the
// program's output. The home and configuration hooks name the extensions; SetUp then adds the
// Apps, binds demo and makes the keys. A test scripts the mock's reply before it calls rpc, then
// takes the new row with new_trace. That method remembers the rows already seen, so it has to run
// once after each recorded call and before the next.
constexpr std::string_view kAdminKey = "runtime-rpc-route-admin-key-0123";
constexpr std::string_view kDeploymentId = "dep_runtime_rpc_route";
constexpr std::string_view kCredential = "acme-extension-credential-0123456789";
// 4194304 bytes: a reply of exactly this size is relayed, and one that declares a single byte more
// is refused.
constexpr std::size_t kReplyLimit = 4 * 1024 * 1024;

// The id goes into the JSON unescaped, so it must hold no quote or backslash. A method outside
// rpcMethods, such as "session.start", is answered with method_not_found and is not forwarded.
std::string manifest(std::string_view id) {
  return R"({"schemaVersion":1,"id":")" + std::string(id) +
         R"(","name":"Runtime","protocol":"wexo.runtime-extension/1","capabilities":["runtime.rpc"],)"
         R"("rpcMethods":["tools.invoke","ping"]})";
}

// Each call gives one more table of the TOML array, and the leading newline lets the entries be
// joined end to end. All the entries share one credential file.
std::string extension_entry(std::string_view file, const std::string& base_url) {
  return "\n[[server.runtime_extensions]]\nmanifest = \"extensions/" + std::string(file) + "\"\nbase_url = \"" +
         base_url + "\"\ncredential_file = \"extension.key\"\n";
}

// `id` is raw JSON text: a string id is passed with its quotes, as "c" is in the failure test, and
// a request without an id expects null. The members stand in sorted order because answers are
// compared as text.
std::string unavailable(std::string_view id) {
  return R"({"error":{"code":-32002,"data":{"code":"runtime_extension_unavailable"},)"
         R"("message":"The project runtime is temporarily unavailable."},"id":)" +
         std::string(id) + R"(,"jsonrpc":"2.0"})";
}

// The search goes on one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The one log line holding `part`, or "" when there is none or more than one.
std::string only_line_with(const std::string& log, std::string_view part) {
  std::string found;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    // A last line without its newline is still examined.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(part) != std::string::npos) {
      found = line;
      ++count;
    }
    start = end + 1;
  }
  // An empty result for a repeated line makes the callers' searches in it fail, so a failure
  // logged twice is noticed as well as one not logged.
  return count == 1 ? found : "";
}

// A TLS identity for "localhost" signed by `ca`.
wexo::testing::ExtensionTls served_by(const wexo::testing::TestCa& ca) {
  // The name equals the host in base_url("localhost"), so the two TLS mocks differ only in the CA
  // that signed them.
  wexo::testing::TestLeaf leaf = ca.issue("localhost");
  return wexo::testing::ExtensionTls{std::move(leaf.certificate_pem), std::move(leaf.private_key_pem)};
}

class RuntimeRpcRoute : public wexo::testing::ServerProgramTest {
 protected:
  RuntimeRpcRoute() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  // A derived fixture overrides this to change the program's timeout; prepare_home reads it when
  // it fills the environment.
  virtual std::optional<std::string> request_timeout_ms() { return std::nullopt; }

  void prepare_home() override {
    // The id is also the file name: "acme.runtime" gives extensions/acme.runtime.json, which
    // extra_config names again. The two lists must be kept in step.
    for (const char* id : {"acme.runtime", "tls.runtime", "untrusted.runtime", "closed.runtime"}) {
      wexo::testing::write_text_file(home_.wexo() / "extensions" / (std::string(id) + ".json"), manifest(id));
    }
    // The file ends with a newline, yet the forwarding test expects the bearer value without it,
    // so the program has to strip it.
    wexo::testing::write_text_file(home_.wexo() / "extension.key", std::string(kCredential) + "\n");
    // Only the test CA is trusted: the untrusted mock's CA is not in the file.
    home_.env().set("SSL_CERT_FILE", roots_.write("roots.pem", trusted_ca_.certificate_pem()));
    home_.env().set("WEXO_REQUEST_TIMEOUT_MS", request_timeout_ms());
  }
  std::string extra_config() override {
    // The mocks are members, already built with their ports when this runs, so their addresses can
    // be written into the configuration.
    return extension_entry("acme.runtime.json", plain_.base_url()) +
           extension_entry("tls.runtime.json", tls_.base_url("localhost")) +
           extension_entry("untrusted.runtime.json", untrusted_.base_url("localhost")) +
           extension_entry("closed.runtime.json", "http://127.0.0.1:" + std::to_string(closed_port_) + "/");
  }
  void SetUp() override {
    ServerProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The Apps come first: bind addresses demo by its slug, and runtime_key needs the id in each
    // record.
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
    bind("acme.runtime");
    key_ = runtime_key(demo_);
    other_key_ = runtime_key(other_);
  }

  // Binds demo to `extension` with the release reference "r1".
  void bind(std::string_view extension) {
    // A further call moves demo to another extension; the failure test uses this to go from the
    // plain mock to the closed port and then to the untrusted one.
    const Answer answer = call("PUT", "/v1/apps/demo/extensions/runtime",
                               R"({"extensionId":")" + std::string(extension) + R"(","activeReleaseRef":"r1"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // The key grants runtime access and nothing else, so the calls show that this permission is
  // enough. The result includes the "Bearer " prefix, which a test later cuts off with substr(7).
  std::string runtime_key(const server::db::ProjectRecord& app) {
    const Answer answer = call("POST", "/v1/api-keys",
                               R"({"projectId":")" + app.id.to_string() +
                                   R"(","permissions":{"chatCompletions":"none","speech":"none",)"
                                   R"("transcriptions":"none","realtime":"none","runtime":"access","agents":"none",)"
                                   R"("project":"none"}})");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return "Bearer " + answer.json["apiKey"]["key"].get<std::string>();
  }
  // A launch token of demo, through a new launch channel.
  std::string launch_token() {
    const Answer channel = call("POST", "/v1/apps/demo/runtime-channels", R"({"name":"web"})");
    EXPECT_EQ(channel.status, 201) << channel.body;
    Json body = Json::object();
    body["channelId"] = channel.json["channel"]["publicId"];
    body["launchKey"] = channel.json["launchKey"];
    // Sent without a credential: the channel id and the launch key in the body are what the
    // session is opened with.
    const Answer session = call("POST", "/demo/v1/runtime/launch", json::write_json(body), std::nullopt);
    EXPECT_EQ(session.status, 201) << session.body;
    return "Bearer " + session.json["session"]["token"].get<std::string>();
  }

  // An empty `authorization` means demo's own key, not an anonymous call; a test that wants no
  // credential must use `call` directly.
  Answer rpc(std::string body, std::optional<std::string> authorization = std::nullopt, std::string slug = "demo") {
    return call("POST", "/" + slug + "/v1/rpc", std::move(body), authorization ? authorization : key_);
  }

  std::vector<server::db::EndpointTraceListRow> traces() {
    server::db::EndpointTraceFilter filter;
    // Limits the list to demo, so calls recorded for the other App would not appear here.
    filter.project_id = demo_.id;
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    EXPECT_TRUE(rows) << rows.error().debug();
    // A failed query is reported above and then read as an empty list, so a check for no traces
    // still fails the test.
    return rows ? std::move(rows).value() : std::vector<server::db::EndpointTraceListRow>{};
  }
  // The trace made since the last call of this, which must be the only new one.
  server::db::EndpointTraceListRow new_trace() {
    std::vector<server::db::EndpointTraceListRow> fresh;
    for (auto& row : traces()) {
      // insert().second is true only for an id not seen before. If two recorded calls were made
      // without a new_trace between them, both rows would be fresh and the size check below would
      // fail.
      if (seen_traces_.insert(row.id).second) fresh.push_back(std::move(row));
    }
    EXPECT_EQ(fresh.size(), 1u);
    // A method that returns a value cannot use ASSERT, so it throws, which GoogleTest reports as a
    // failure of the test.
    if (fresh.empty()) throw std::runtime_error("no new trace");
    return fresh.front();
  }
  // Expects exactly one span for the trace and, like new_trace, throws when there is no row to
  // return.
  server::db::TraceSpanRow only_span(const server::db::EndpointTraceListRow& trace) {
    auto rows = io_.run(db_->list_trace_spans(trace.id));
    EXPECT_TRUE(rows) << rows.error().debug();
    EXPECT_EQ(rows ? rows->size() : 0u, 1u);
    if (!rows || rows->empty()) throw std::runtime_error("no span");
    return rows->front();
  }
  void exec(const sql::Statement& statement) {
    auto done = io_.run(db_->pool().execute(statement));
    ASSERT_TRUE(done) << done.error().debug();
  }

  // A failed call: -32002 with `id`, both records "failed" with the fixed error, and one WARN line
  // naming the extension, the request id and `reason`.
  void expect_unavailable(const Answer& answer, std::string_view id, std::string_view extension,
                          std::string_view reason) {
    // The failure is a JSON-RPC error, so the HTTP status is still 200.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, unavailable(id));
    // Marks the row as seen, so the caller must not call new_trace for the same call again.
    const auto trace = new_trace();
    EXPECT_EQ(trace.status, "failed");
    EXPECT_EQ(trace.error, "runtime extension unavailable");
    EXPECT_FALSE(trace.response.has_value());
    const auto span = only_span(trace);
    EXPECT_EQ(span.status, "failed");
    EXPECT_EQ(span.error, "runtime extension unavailable");
    EXPECT_FALSE(span.output_summary.has_value());
    // The request id belongs to this call alone, which lets the line be told from those of earlier
    // failures in the same output.
    const std::string fields = "extension_id=" + std::string(extension) + " request_id=" + trace.request_id.to_string();
    // The output comes from another process and may arrive after the answer, so it is waited for
    // before it is searched.
    ASSERT_TRUE(wexo_->wait_for_out(fields)) << wexo_->out();
    const std::string line = only_line_with(wexo_->out(), fields);
    EXPECT_NE(line.find("[warning]"), std::string::npos) << line;
    EXPECT_NE(line.find("wexo_server::runtime_extensions"), std::string::npos) << line;
    // `reason` may be only the beginning of the cause; whatever follows it in the line is
    // accepted.
    EXPECT_NE(line.find("runtime extension request failed " + fields + " error=" + std::string(reason)),
              std::string::npos)
        << line;
    // The cause belongs in the log and must not reach the caller.
    EXPECT_EQ(answer.body.find(std::string(reason)), std::string::npos);
  }

  // Members are built in the order of declaration, so both CAs have to stand before the mocks that
  // get their certificates from them.
  wexo::testing::TestCa trusted_ca_;
  wexo::testing::TestCa other_ca_;
  wexo::testing::ScratchFolder roots_;
  wexo::testing::MockRuntimeExtension plain_;
  wexo::testing::MockRuntimeExtension tls_{served_by(trusted_ca_)};
  wexo::testing::MockRuntimeExtension untrusted_{served_by(other_ca_)};
  // No mock is started on this port, so calls to closed.runtime are meant to fail at the
  // connection.
  std::uint16_t closed_port_ = wexo::testing::free_loopback_port();
  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
  std::string key_;
  std::string other_key_;
  // Ids of the traces that new_trace has already returned or counted; a new fixture object, and so
  // an empty set, is made for each test.
  std::set<Uuid> seen_traces_;
};

TEST_P(RuntimeRpcRoute, ChecksTheRequestAfterAuthenticationAndRecordsNothing) {
  // The body "[]" is itself refused, but with status 200, so 403, 401 and 404 here show that the
  // caller and the App are checked before the body is.
  const Answer foreign = rpc("[]", other_key_);
  EXPECT_EQ(foreign.status, 403) << foreign.body;
  EXPECT_EQ(foreign.code(), "FORBIDDEN");
  const Answer anonymous = call("POST", "/demo/v1/rpc", std::string("[]"), std::nullopt);
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
  EXPECT_EQ(rpc("[]", std::nullopt, "nobody").status, 404);

  // `id` is raw JSON here too, so the string id x is passed with its quotes.
  const auto refusal = [](std::string_view id, std::string_view message) {
    return R"({"error":{"code":-32600,"data":{"code":"invalid_request"},"message":")" + std::string(message) +
           R"("},"id":)" + std::string(id) + R"(,"jsonrpc":"2.0"})";
  };
  struct Case {
    std::string body;
    std::string reply;
  };
  // The version is compared exactly: "2.0 " with a trailing space and the number 2 are both
  // refused. A method of spaces counts as missing, not as invalid. "Ping" has a valid form but is
  // not "ping", so the case of letters matters. An object serves as an id and comes back with its
  // members sorted.
  const std::vector<Case> cases = {
      {"[]",
       R"({"error":{"code":-32600,"data":{"code":"invalid_request"},"message":"The JSON-RPC request must be an object."},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0 ","method":"ping","id":1})", refusal("1", "The JSON-RPC version must be 2.0.")},
      {R"({"jsonrpc":2,"method":"ping","id":"x"})", refusal(R"("x")", "The JSON-RPC version must be 2.0.")},
      {R"({"jsonrpc":"2.0","method":"  ","id":2})", refusal("2", "The JSON-RPC method is required.")},
      {R"({"jsonrpc":"2.0","method":"ab","id":3})", refusal("3", "The JSON-RPC method is invalid.")},
      {R"({"jsonrpc":"2.0","method":"a b","id":3})", refusal("3", "The JSON-RPC method is invalid.")},
      {R"({"jsonrpc":"2.0","method":"a/b","id":3})", refusal("3", "The JSON-RPC method is invalid.")},
      {R"({"jsonrpc":"2.0","method":"Ping","id":{"b":1,"a":2}})",
       R"({"error":{"code":-32601,"data":{"code":"method_not_found"},"message":"The runtime method is not available."},"id":{"a":2,"b":1},"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"session.start"})",
       R"({"error":{"code":-32601,"data":{"code":"method_not_found"},"message":"The runtime method is not available."},"id":null,"jsonrpc":"2.0"})"},
  };
  // The App's key, a launch token of the App and the admin key get the same answers.
  for (const std::string& authorization : {key_, launch_token(), admin()}) {
    for (const auto& c : cases) {
      // For the App's key, 20 characters are the 7 of "Bearer " and the first 13 of the key,
      // enough to tell the credentials apart in a failure message.
      SCOPED_TRACE(authorization.substr(0, 20) + " " + c.body);
      const Answer answer = rpc(c.body, authorization);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, c.reply);
    }
  }
  // After all the cases with the three credentials, there is neither a trace nor a request at the
  // extension.
  EXPECT_TRUE(traces().empty());
  EXPECT_TRUE(plain_.requests().empty());
}

TEST_P(RuntimeRpcRoute, ForwardsTheRequestWithTheAppsIdentityAndRecordsTheCall) {
  // The members are out of order on purpose: the sorted answer shows that the reply is parsed and
  // written again, not copied byte by byte.
  plain_.script({.body = R"({"result":{"z":[1,{"y":true,"x":null}],"a":"b"},"jsonrpc":"2.0","id":1})"});
  // The spaces around the method are accepted. The forwarded body and the stored request keep "
  // ping ", while the trace's selection key and the span's input summary hold "ping".
  const Answer answer = rpc(R"({"method":" ping ","params":{"b":1,"a":2},"jsonrpc":"2.0","id":1})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"id":1,"jsonrpc":"2.0","result":{"a":"b","z":[1,{"x":null,"y":true}]}})");

  const auto seen = plain_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/rpc");
  EXPECT_EQ(seen[0].body, R"({"id":1,"jsonrpc":"2.0","method":" ping ","params":{"a":2,"b":1}})");
  // The extension gets the credential from the configured file in place of the caller's.
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer " + std::string(kCredential));
  EXPECT_EQ(seen[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(seen[0].headers.get("x-wexo-project-id"), demo_.id.to_string());
  EXPECT_EQ(seen[0].headers.get("x-wexo-project-slug"), "demo");
  EXPECT_EQ(seen[0].headers.get("x-wexo-runtime-release"), "r1");
  // Nothing of the caller's own headers: the caller's key is not forwarded.
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_EQ(value.find(key_.substr(7)), std::string::npos) << name;
  }
  std::vector<std::string> wexo_headers;
  for (const auto& [name, value] : seen[0].headers) {
    if (name.starts_with("x-wexo-")) wexo_headers.push_back(name);
  }
  // Comparing the whole list also fixes the order of these headers and fails on any further one
  // with the prefix.
  EXPECT_EQ(wexo_headers, (std::vector<std::string>{"x-wexo-project-id", "x-wexo-project-slug",
                                                    "x-wexo-runtime-release", "x-wexo-request-id"}));

  const auto trace = new_trace();
  // One id joins the records: it is sent in this header, stored in the trace and used below as the
  // id of the span.
  EXPECT_EQ(seen[0].headers.get("x-wexo-request-id"), trace.request_id.to_string());
  EXPECT_EQ(trace.request_id.version(), 4);
  EXPECT_EQ(trace.operation, "runtime.rpc");
  EXPECT_EQ(trace.capability_kind, "runtime");
  EXPECT_EQ(trace.selection_key, "ping");
  EXPECT_EQ(trace.project_id, demo_.id);
  EXPECT_FALSE(trace.endpoint_id.has_value());
  EXPECT_FALSE(trace.profile_id.has_value());
  EXPECT_EQ(trace.status, "completed");
  EXPECT_FALSE(trace.error.has_value());
  EXPECT_TRUE(trace.latency_ms.has_value());
  EXPECT_EQ(json::write_json(trace.request), R"({"id":1,"jsonrpc":"2.0","method":" ping ","params":{"a":2,"b":1}})");
  ASSERT_TRUE(trace.response.has_value());
  EXPECT_EQ(json::write_json(*trace.response), answer.body);

  const auto span = only_span(trace);
  EXPECT_EQ(span.id, trace.request_id);
  EXPECT_FALSE(span.parent_span_id.has_value());
  EXPECT_EQ(span.name, "runtime.extension");
  EXPECT_EQ(span.kind, "runtime_extension");
  EXPECT_EQ(span.observation_type, "span");
  EXPECT_EQ(span.capability_kind, "runtime.rpc");
  EXPECT_EQ(span.status, "completed");
  EXPECT_FALSE(span.error.has_value());
  EXPECT_TRUE(span.duration_ms.has_value());
  ASSERT_TRUE(span.input_summary.has_value());
  EXPECT_EQ(json::write_json(*span.input_summary), R"({"method":"ping"})");
  EXPECT_EQ(json::write_json(span.attributes), R"({"extensionId":"acme.runtime","releaseRef":"r1"})");
  ASSERT_TRUE(span.output_summary.has_value());
  EXPECT_EQ(json::write_json(*span.output_summary), answer.body);

  // Each call has its own request id.
  ASSERT_EQ(rpc(R"({"jsonrpc":"2.0","method":"tools.invoke","id":2})").status, 200);
  const auto second = new_trace();
  EXPECT_NE(second.request_id, trace.request_id);
  EXPECT_EQ(second.selection_key, "tools.invoke");
  // Ensures that the second request is there before index 1 is read.
  ASSERT_TRUE(plain_.wait_for_requests(2));
  EXPECT_EQ(plain_.requests()[1].headers.get("x-wexo-request-id"), second.request_id.to_string());
}

TEST_P(RuntimeRpcRoute, RelaysWhateverJsonTheExtensionAnswers) {
  struct Case {
    std::string request;
    std::string reply;
    std::string answer;
    std::string status;
  };
  // The status follows the reply: an object with an "error" member is recorded as failed, even
  // when its value is null, and the others as completed. The reply need not be a JSON-RPC object.
  // It is written again, so 1.50 becomes 1.5 and " [ ] " becomes [].
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"ping","id":7})", R"({"jsonrpc":"2.0","id":7,"error":{"message":"no","code":-1}})",
       R"({"error":{"code":-1,"message":"no"},"id":7,"jsonrpc":"2.0"})", "failed"},
      {R"({"jsonrpc":"2.0","method":"ping","id":8})", R"({"error":null})", R"({"error":null})", "failed"},
      {R"({"jsonrpc":"2.0","method":"ping","id":9})", " [ ] ", "[]", "completed"},
      {R"({"jsonrpc":"2.0","method":"ping","id":10})", R"("x")", R"("x")", "completed"},
      {R"({"jsonrpc":"2.0","method":"ping","id":11})", "1.50", "1.5", "completed"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":"notified"})",
       R"({"jsonrpc":"2.0","result":"notified"})", "completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    plain_.script({.body = c.reply});
    const Answer answer = rpc(c.request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.answer);
    const auto trace = new_trace();
    EXPECT_EQ(trace.status, c.status);
    // Empty even for a failed status: the extension's own error is kept in the response, and the
    // fixed error text belongs to calls that got no usable reply.
    EXPECT_FALSE(trace.error.has_value());
    ASSERT_TRUE(trace.response.has_value());
    EXPECT_EQ(json::write_json(*trace.response), c.answer);
    const auto span = only_span(trace);
    EXPECT_EQ(span.status, c.status);
    EXPECT_FALSE(span.error.has_value());
  }
  // The notification reached the extension as it was sent, without an id.
  ASSERT_TRUE(plain_.wait_for_requests(cases.size()));
  EXPECT_EQ(plain_.requests().back().body, R"({"jsonrpc":"2.0","method":"ping"})");
  // An error that the extension itself answered is relayed and is not logged as a failed request.
  EXPECT_EQ(occurrences(wexo_->out(), "runtime extension request failed"), 0u);
}

TEST_P(RuntimeRpcRoute, AFailedCallIsUnavailableToTheCallerAndLoggedWithItsCause) {
  struct Case {
    ExtensionReply reply;
    std::string reason;
  };
  // The 204 is refused for its empty body, not for its status. The 500 carries a valid JSON-RPC
  // error that is still not relayed. The Location of the 302 leads back to the same mock, so a
  // followed redirect would raise its count from 5 requests to 6. The last reply only declares a
  // length, one byte over the limit.
  const std::vector<Case> cases = {
      {{.status = 204, .body = "", .content_type = ""}, "runtime extension returned invalid JSON: "},
      {{.status = 302, .body = "", .location = plain_.base_url() + "v1/rpc"}, "runtime extension returned HTTP 302"},
      {{.status = 500, .body = R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"boom"}})"},
       "runtime extension returned HTTP 500"},
      {{.status = 200, .body = "{\"id\":5", .content_type = "application/json"},
       "runtime extension returned invalid JSON: "},
      {{.body = "", .declared_length = kReplyLimit + 1}, "runtime extension response is too large"},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    plain_.script(c.reply);
    const Answer answer = rpc(R"({"jsonrpc":"2.0","method":"tools.invoke","id":5,"params":{}})");
    expect_unavailable(answer, "5", "acme.runtime", c.reason);
    ++calls;
    // Each reply is matched to its own request before the next one is scripted.
    ASSERT_TRUE(plain_.wait_for_requests(calls));
  }
  // The redirect was not followed, and the oversized body was never waited for: the Server closed
  // the connection while the extension still owed every byte of it.
  EXPECT_EQ(plain_.requests().size(), calls);
  EXPECT_TRUE(plain_.wait_for_closed_while_held(1));

  bind("closed.runtime");
  // From here the cause is worded by the transport, so only the fixed beginning of the reason is
  // compared.
  expect_unavailable(rpc(R"({"jsonrpc":"2.0","method":"ping","id":"c"})"), R"("c")", "closed.runtime",
                     "runtime extension request failed: ");
  bind("untrusted.runtime");
  expect_unavailable(rpc(R"({"jsonrpc":"2.0","method":"ping"})"), "null", "untrusted.runtime",
                     "runtime extension request failed: ");
  // The mock was connected to but received no request: the exchange ended at the certificate,
  // before the credential or the body could be sent.
  EXPECT_TRUE(untrusted_.requests().empty());
  EXPECT_GE(untrusted_.connections(), 1u);
}

TEST_P(RuntimeRpcRoute, RelaysAReplyOfExactlyTheLimit) {
  const std::string head = R"({"id":1,"jsonrpc":"2.0","result":")";
  const std::string tail = R"("})";
  // The head has 34 bytes and the tail 2, so 4194304 - 36 = 4194268 letters fill the reply up to
  // the limit. Its members are already sorted and without spaces, so writing it again gives the
  // same text.
  const std::string reply = head + std::string(kReplyLimit - head.size() - tail.size(), 'r') + tail;
  ASSERT_EQ(reply.size(), kReplyLimit);
  plain_.script({.body = reply});
  const Answer answer = rpc(R"({"jsonrpc":"2.0","method":"ping","id":1})");
  EXPECT_EQ(answer.status, 200);
  // EXPECT_EQ would print both 4 MiB texts on a failure; this shows the first 200 characters only.
  EXPECT_TRUE(answer.body == reply) << answer.body.substr(0, 200);
  EXPECT_EQ(new_trace().status, "completed");
}

TEST_P(RuntimeRpcRoute, ReachesATlsExtensionByHostNameThroughTheTrustedRoots) {
  // Replaces the binding made in SetUp, so the call must arrive at the TLS mock.
  bind("tls.runtime");
  tls_.script({.body = R"({"id":"t","jsonrpc":"2.0","result":"over tls"})"});
  const Answer answer = rpc(R"({"jsonrpc":"2.0","method":"ping","id":"t"})", launch_token());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"id":"t","jsonrpc":"2.0","result":"over tls"})");
  const auto seen = tls_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The host is the configured name with the port, not the loopback address.
  EXPECT_EQ(seen[0].headers.get("host"), "localhost:" + std::to_string(tls_.port()));
  EXPECT_EQ(seen[0].headers.get("x-wexo-project-slug"), "demo");
  const auto trace = new_trace();
  EXPECT_EQ(trace.status, "completed");
  EXPECT_EQ(json::write_json(only_span(trace).attributes), R"({"extensionId":"tls.runtime","releaseRef":"r1"})");
}

TEST_P(RuntimeRpcRoute, RecordsThatCannotBeCompletedAfterTheCallDoNotChangeTheAnswer) {
  // The triggers refuse updates only. The rows can still be inserted before the call, and what
  // fails is their completion after it.
  for (const char* table : {"trace_spans", "endpoint_traces"}) {
    const std::string trigger = std::string("refuse_") + table;
    // SQLite holds the action in the trigger itself, while PostgreSQL needs a function first,
    // which the trigger then runs.
    if (GetParam() == sql::Dialect::sqlite) {
      exec(sql::Statement::both(std::string("CREATE TRIGGER ") + trigger + " BEFORE UPDATE ON " + table +
                                " BEGIN SELECT RAISE(ABORT, 'updates refused'); END"));
    } else {
      exec(sql::Statement::both(std::string("CREATE FUNCTION ") + trigger +
                                "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'updates refused'; "
                                "END $$"));
      exec(sql::Statement::both(std::string("CREATE TRIGGER ") + trigger + " BEFORE UPDATE ON " + table +
                                " FOR EACH ROW EXECUTE FUNCTION " + trigger + "()"));
    }
  }
  plain_.script({.body = R"({"id":1,"jsonrpc":"2.0","result":"ran"})"});
  const Answer answer = rpc(R"({"jsonrpc":"2.0","method":"ping","id":1})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":1,"jsonrpc":"2.0","result":"ran"})");
  const auto trace = new_trace();
  // The row keeps the state it was inserted with, although the caller already has the result.
  EXPECT_EQ(trace.status, "pending");
  EXPECT_EQ(only_span(trace).status, "pending");
  const std::string id = trace.request_id.to_string();
  EXPECT_TRUE(wexo_->wait_for_out("could not complete runtime extension span")) << wexo_->out();
  EXPECT_TRUE(wexo_->wait_for_out("could not complete endpoint trace")) << wexo_->out();
  // Read before the second call, while there is still only one such line; after another failure
  // only_line_with would return an empty text.
  EXPECT_NE(only_line_with(wexo_->out(), "could not complete endpoint trace").find(id), std::string::npos);

  // The same holds when the extension fails: the caller gets the usual unavailable answer even
  // though that failure cannot be recorded either.
  plain_.script({.status = 500});
  const Answer failed = rpc(R"({"jsonrpc":"2.0","method":"ping","id":2})");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, unavailable("2"));
  EXPECT_EQ(new_trace().status, "pending");
  // One line for each of the two calls.
  EXPECT_EQ(occurrences(wexo_->out(), "could not complete endpoint trace"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeRpcRoute, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

// The Server's request timeout bounds the exchange with the extension.
class RuntimeRpcTimeout : public RuntimeRpcRoute {
 protected:
  // In milliseconds; the expected reason in the test below repeats this number and must change
  // with it.
  std::optional<std::string> request_timeout_ms() override { return "500"; }
};

TEST_P(RuntimeRpcTimeout, AnExtensionSlowerThanTheRequestTimeoutIsUnavailable) {
  // The delay of 60 s is far beyond the 500 ms limit, so the timeout ends the call long before the
  // reply is due.
  plain_.script({.body = R"({"id":1,"jsonrpc":"2.0","result":"late"})", .delay = 60s});
  const Answer answer = rpc(R"({"jsonrpc":"2.0","method":"ping","id":1})");
  expect_unavailable(answer, "1", "acme.runtime",
                     "runtime extension request failed: the request timed out after 500 ms");
}

// Runs only the tests declared for this fixture; those of RuntimeRpcRoute are registered under
// their own suite and are not repeated with the short timeout.
INSTANTIATE_TEST_SUITE_P(Dialects, RuntimeRpcTimeout, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_rpc_route_test
}  // namespace wexo::cli
