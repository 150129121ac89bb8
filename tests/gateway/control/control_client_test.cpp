// ControlClient: construction without I/O, certificate pinning, the seven requests against a
// scripted local Server, reply checks, deadlines against a Server that never answers, and the slot.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "gateway/control/control_client.hpp"
#include "tests/gateway/control/control_test_support.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/runtime_manifests.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::control {
namespace control_client_test {

namespace asio = boost::asio;
using wexo::testing::TestIo;

using testing::kOtherUuid;
using testing::kUuid;
using testing::uuid;

// A Server whose replies are set per path; it records what it was sent.
class ScriptedServer {
 public:
  // The handler captures `this`, so the server calls back into this object for as long as it runs
  // and the object must stay where it is; the mutex member already rules out copying and moving
  // it.
  explicit ScriptedServer(TestIo& io)
      : running_(
            wexo::testing::start_server(io, [this](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
              // Taken by the handler and by the accessors, since a test may script or inspect the
              // server while a request is being handled. The handler has no co_await, so the
              // coroutine is not suspended with the mutex held.
              std::lock_guard lock(mutex_);
              // Copied into a string before the next line moves the request into the log; the
              // lookup below needs the path after the request itself has been given away.
              const std::string path(request.path());
              requests_.push_back(std::move(request));
              auto found = replies_.find(path);
              // An unscripted path gets 599, so a wrongly joined URL surfaces as a rejected
              // request. A 404 would not do here, because the release-applied call counts 404 as
              // success. The scripted response is copied out of the map, so a later reply() leaves
              // it unchanged.
              co_return found == replies_.end() ? net::HttpResponse::text(599, "no reply scripted") : found->second;
            })) {}

  // Overwrites whatever was scripted for this path, which lets a table-driven test reuse one
  // server and one client for all its rows. The key is the path alone; the HTTP method plays no
  // part in the lookup.
  void reply(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[path] = net::HttpResponse::json(status, std::move(body));
  }
  // Returns a copy made under the lock, so callers can index and iterate it while the handler goes
  // on appending. The copy is a snapshot: call again after further requests.
  std::vector<net::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string address(std::string_view prefix = "") const {
    return "http://127.0.0.1:" + std::to_string(running_.port()) + std::string(prefix);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, net::HttpResponse> replies_;
  std::vector<net::HttpRequest> requests_;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the mutex,
  // replies and log exist before the first request can arrive and outlive the running server.
  // Moving it up would let the handler touch members that are not there.
  wexo::testing::RunningServer running_;
};

ControlClient make_client(TestIo& io, const std::string& address) {
  auto client = ControlClient::create(io.executor(), address, "device-token-1", std::nullopt);
  if (!client) throw std::runtime_error(client.error());
  return std::move(client).value();
}

runtime::RuntimeTraceRecord trace(std::size_t n) { return testing::trace_record("t-" + std::to_string(n)); }

// The smallest upload the client agrees to send: with no event at all it is refused before any
// request. Each call builds an equal value, so tests compare what the server received with a fresh
// one.
UploadRuntimeTraceObservations observation_upload() {
  UploadRuntimeTraceObservations upload;
  upload.request_id = uuid(kUuid);
  upload.events.push_back(telemetry::TraceInvocationStarted{"local", "chat", std::nullopt});
  return upload;
}

// ---- Construction ------------------------------------------------------------------------------

TEST(ControlClientCreate, JoinsTheSevenUrlsWithoutConnecting) {
  TestIo io;
  // 10.0.0.5 is never contacted: building a client sends nothing.
  auto client = ControlClient::create(io.executor(), "  https://10.0.0.5:8443/gw//  ", "tok", std::nullopt);
  // GoogleTest evaluates the text after << only when the assertion fails, so error() is not called
  // on a successful result. The same pattern recurs throughout these tests.
  ASSERT_TRUE(client) << client.error();
  const std::string base = "https://10.0.0.5:8443/gw/v1/agent-gateway/";
  EXPECT_EQ(client->runtime_config_url(), base + "runtime-config");
  EXPECT_EQ(client->runtime_agents_url(), base + "runtime-agents");
  EXPECT_EQ(client->runtime_traces_url(), base + "runtime-traces");
  EXPECT_EQ(client->runtime_trace_observations_url(), base + "runtime-trace-observations");
  EXPECT_EQ(client->runtime_comparisons_url(), base + "runtime-comparisons");
  EXPECT_EQ(client->runtime_release_bootstrap_url(), base + "runtime-releases/bootstrap");
  EXPECT_EQ(client->runtime_release_applied_url(), base + "runtime-releases/applied");
  EXPECT_EQ(client->device_token(), "tok");
  EXPECT_EQ(client->http_client().idle_connections(), 0u);
}

TEST(ControlClientCreate, Refusals) {
  TestIo io;
  const auto identity = wexo::testing::make_test_identity();
  struct Case {
    std::string address;
    // nullopt means that no certificate is pinned. A present but empty string is an error of its
    // own and does not fall back to the unpinned case.
    std::optional<std::string> pinned;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"http://10.0.0.5", std::nullopt,
       "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted"},
      {"https://user:pw@10.0.0.5", std::nullopt,
       "Wexo Server address must not include credentials, a query, or a fragment"},
      {"::", std::nullopt, "Wexo Server address must be a valid HTTP or HTTPS URL"},
      {"https://10.0.0.5", std::string(), "the pinned server certificate is empty"},
      {"https://10.0.0.5", std::string("not a certificate"), "the pinned server certificate is invalid: "},
      {"https://10.0.0.5", identity.pinned().der().substr(0, 40), "the pinned server certificate is invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto client = ControlClient::create(io.executor(), c.address, "tok", c.pinned);
    ASSERT_FALSE(client);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(client.error().starts_with(c.message)) << client.error();
      // The prefix alone is not enough: some detail from the certificate parser has to follow it.
      EXPECT_GT(client.error().size(), c.message.size());
    } else {
      EXPECT_EQ(client.error(), c.message);
    }
  }
  // The counterpart to the rows above: the same address with the complete certificate is accepted,
  // so those refusals come from the pin's bytes and not from the address. One row used the first
  // 40 bytes of this very certificate.
  EXPECT_TRUE(ControlClient::create(io.executor(), "https://10.0.0.5", "tok", identity.pinned().der()));
}

TEST(ControlClientTls, TrustsOnlyThePinnedCertificate) {
  TestIo io;
  const auto a = wexo::testing::make_test_identity("127.0.0.1");
  const auto b = wexo::testing::make_test_identity("127.0.0.1");
  auto running = wexo::testing::start_server(
      io,
      [](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
        co_return net::HttpResponse::json(200, std::string(R"({"gatewayId":"gw","deployments":[]})"));
      },
      {}, a.server_tls());
  const std::string address = "https://127.0.0.1:" + std::to_string(running.port());

  auto pinned_a = ControlClient::create(io.executor(), address, "tok", a.pinned().der());
  ASSERT_TRUE(pinned_a) << pinned_a.error();
  const auto fetched = io.run(pinned_a->fetch_runtime_configuration());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->gateway_id, "gw");

  // Two clients that must fail against the same server that just answered: one pinned to the other
  // certificate, one with no pin, for which the test certificate is not accepted either.
  for (const auto& pinned : {std::optional<std::string>(b.pinned().der()), std::optional<std::string>()}) {
    auto client = ControlClient::create(io.executor(), address, "tok", pinned);
    ASSERT_TRUE(client) << client.error();
    const auto refused = io.run(client->fetch_runtime_configuration());
    ASSERT_FALSE(refused);
    // The text shows that the request ended during certificate verification. Had a reply been
    // received, the error would speak of a rejected or invalid configuration instead.
    EXPECT_TRUE(refused.error().starts_with("runtime configuration request failed: certificate verify failed"))
        << refused.error();
  }
}

// ---- Requests ------------------------------------------------------------------------------------

TEST(ControlClientRequests, FetchesCarryTheTokenAndKeepThePathPrefix) {
  TestIo io;
  ScriptedServer server(io);
  // The extra member `later` is tolerated in the configuration reply. The roster reply below
  // carries none, because its decoder refuses unknown members.
  server.reply("/gw/v1/agent-gateway/runtime-config", 200, R"({"gatewayId":"gw","deployments":[],"later":1})");
  server.reply("/gw/v1/agent-gateway/runtime-agents", 200, R"({"gatewayId":"gw","deployments":[]})");
  // The prefix ends in a slash, yet the targets checked below contain a single one between "gw"
  // and "v1".
  const auto client = make_client(io, server.address("/gw/"));
  const auto configuration = io.run(client.fetch_runtime_configuration());
  ASSERT_TRUE(configuration) << configuration.error();
  const auto roster = io.run(client.fetch_runtime_agents());
  ASSERT_TRUE(roster) << roster.error();
  const auto requests = server.requests();
  // An ASSERT, since the code below indexes the list. The two fetches ran one after the other,
  // which fixes their order in the log.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers.get("authorization"), "Bearer device-token-1");
  }
  EXPECT_EQ(requests[0].target, "/gw/v1/agent-gateway/runtime-config");
  EXPECT_EQ(requests[1].target, "/gw/v1/agent-gateway/runtime-agents");
}

TEST(ControlClientRequests, RefusedAndInvalidReplies) {
  TestIo io;
  ScriptedServer server(io);
  const auto client = make_client(io, server.address());
  struct Case {
    int status;
    std::string body;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  // The first row pairs a valid body with status 500: the status decides before the body is
  // considered. In the last row column 42 is the closing quote of "extra": `{"gatewayId":"gw",`
  // takes 18 characters, `"deployments":[],` brings it to 35, and the seven of `"extra"` end at
  // 42.
  const std::vector<Case> cases = {
      {500, R"({"gatewayId":"gw","deployments":[]})", "server rejected runtime agent roster (HTTP 500)"},
      {404, "{}", "server rejected runtime agent roster (HTTP 404)"},
      {200, "<html>", "server returned invalid runtime agent roster: "},
      {200, R"({"gatewayId":"gw","deployments":[],"extra":1})",
       "server returned invalid runtime agent roster: unknown field `extra`, expected `gatewayId` or `deployments` at "
       "line 1 column 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply("/v1/agent-gateway/runtime-agents", c.status, c.body);
    const auto roster = io.run(client.fetch_runtime_agents());
    ASSERT_FALSE(roster);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(roster.error().starts_with(c.message)) << roster.error();
    } else {
      EXPECT_EQ(roster.error(), c.message);
    }
  }
}

TEST(ControlClientRequests, TraceBatchesOfOneToOneHundredRecords) {
  TestIo io;
  ScriptedServer server(io);
  server.reply("/v1/agent-gateway/runtime-traces", 200, R"({"acceptedTraceIds":["t-0"]})");
  const auto client = make_client(io, server.address());
  // The sizes just outside the allowed range; the loop further down uses 1 and 100, the ends of
  // the range itself.
  for (const std::size_t size : {0u, 101u}) {
    std::vector<runtime::RuntimeTraceRecord> batch;
    for (std::size_t i = 0; i < size; ++i) batch.push_back(trace(i));
    const auto refused = io.run(client.upload_runtime_traces(uuid(kUuid), batch));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "runtime trace batches must contain between 1 and 100 records");
  }
  // A single record keeps the batch size valid, so the refusal can only come from the check of the
  // record's status.
  auto invalid = trace(1);
  invalid.status = "failed";
  const auto bad_record = io.run(client.upload_runtime_traces(uuid(kUuid), {invalid}));
  ASSERT_FALSE(bad_record);
  EXPECT_EQ(bad_record.error(), "runtime trace status is invalid");
  // Checked after all three refusals and before the first valid batch, while the log must still be
  // empty.
  EXPECT_TRUE(server.requests().empty()) << "a refused batch was sent";

  for (const std::size_t size : {1u, 100u}) {
    std::vector<runtime::RuntimeTraceRecord> batch;
    for (std::size_t i = 0; i < size; ++i) batch.push_back(trace(i));
    const auto accepted = io.run(client.upload_runtime_traces(uuid(kUuid), batch));
    ASSERT_TRUE(accepted) << accepted.error();
    // The server answers with the one id "t-0" for the batch of 100 as well, and the call still
    // succeeds: the ids are handed back as received, and an id missing from the reply is not an
    // error.
    EXPECT_EQ(accepted->accepted_trace_ids, std::vector<std::string>{"t-0"});
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.get("content-type"), "application/json");
  // Reading the body back with the project's own parser compares values, not formatting.
  // requests[0] is the batch of size 1, which holds just trace(0).
  const auto sent = parse_upload_runtime_traces(requests[0].body);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(sent->deployment_id, uuid(kUuid));
  EXPECT_EQ(sent->traces, std::vector<runtime::RuntimeTraceRecord>{trace(0)});
}

TEST(ControlClientRequests, ReleaseBootstrapAndApply) {
  TestIo io;
  ScriptedServer server(io);
  const auto release = wexo::testing::make_release(4);
  // The reply is assembled by hand around the encoded manifest, with hash and manifest taken from
  // the same release. Its version, 4, can reach the result only through the reply, as the call
  // passes just an id and a manifest.
  const std::string published = R"({"release":{"id":"r","projectId":"p","version":4,"contentHash":")" +
                                release.content_hash + R"(","manifest":)" + json::encode_record(release.manifest) +
                                R"(,"createdBy":"u","createdAt":"t"}})";
  server.reply("/v1/agent-gateway/runtime-releases/bootstrap", 200, published);
  const auto client = make_client(io, server.address());
  const auto bootstrapped = io.run(client.bootstrap_runtime_release(uuid(kUuid), wexo::testing::small_manifest()));
  ASSERT_TRUE(bootstrapped) << bootstrapped.error();
  EXPECT_EQ(bootstrapped->release.version, 4u);
  const auto body = parse_bootstrap_gateway_runtime_release(server.requests().back().body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(body->manifest, wexo::testing::small_manifest());

  struct Case {
    int status;
    std::string body;
    std::string message;  // empty: success
  };
  // A 404 counts as success without its body being read: "not json" would not decode. A 200 does
  // have its body decoded, so an empty one is an error, and 409 is rejected by status.
  const std::vector<Case> cases = {
      {200, R"({"applied":true})", ""},
      {404, "not json", ""},
      {200, "",
       "server returned invalid runtime release apply acknowledgement: EOF while parsing a value at line 1 column 0"},
      {409, R"({"applied":false})", "server rejected runtime release apply acknowledgement (HTTP 409)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.reply("/v1/agent-gateway/runtime-releases/applied", c.status, c.body);
    const auto applied = io.run(client.report_runtime_release_applied(uuid(kUuid), 4, release.content_hash));
    if (c.message.empty()) {
      EXPECT_TRUE(applied) << applied.error();
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), c.message);
    }
  }
  const auto report = parse_report_runtime_release_applied(server.requests().back().body);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->release_version, 4u);
  EXPECT_EQ(report->content_hash, release.content_hash);
}

TEST(ControlClientRequests, ComparisonIdMustBeEchoed) {
  TestIo io;
  ScriptedServer server(io);
  const auto client = make_client(io, server.address());
  const std::string record = std::string(R"({"id":")") + kUuid + "\"}";
  server.reply("/v1/agent-gateway/runtime-comparisons", 200, std::string(R"({"comparisonId":")") + kUuid + "\"}");
  EXPECT_TRUE(io.run(client.upload_runtime_comparison(record, uuid(kUuid))));
  // The comparison record is passed as finished JSON text and must arrive byte for byte, without
  // being decoded and written again.
  EXPECT_EQ(server.requests().back().body, record);
  // Same path, same status and a well-formed body; the foreign id alone turns the upload into an
  // error.
  server.reply("/v1/agent-gateway/runtime-comparisons", 200, std::string(R"({"comparisonId":")") + kOtherUuid + "\"}");
  const auto other = io.run(client.upload_runtime_comparison(record, uuid(kUuid)));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "server returned a different runtime comparison id");
}

TEST(ControlClientRequests, ObservationUploadResults) {
  TestIo io;
  ScriptedServer server(io);
  const auto client = make_client(io, server.address());
  using Kind = ObservationUploadResult::Kind;
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  const std::string ack = std::string(R"({"acceptedRequestId":")") + kUuid + "\"}";
  // The result sorts outcomes by whether trying again can help: 503 and 429 are transient, while
  // 400, a foreign id and an undecodable acknowledgement are permanent. The acknowledgement is
  // valid in the last three rows, so the status alone decides there. A 201 with the array form is
  // accepted too.
  const std::vector<Case> cases = {
      {200, ack, Kind::accepted, ""},
      {201, std::string("[\"") + kUuid + "\"]", Kind::accepted, ""},
      {200, std::string(R"({"acceptedRequestId":")") + kOtherUuid + "\"}", Kind::permanent,
       "server acknowledged a different runtime trace observation request"},
      {200, ack.substr(0, ack.size() - 1) + R"(,"x":1})", Kind::permanent,
       "server returned invalid runtime trace observation upload: "},
      {503, ack, Kind::transient, "server rejected runtime trace observation upload (HTTP 503)"},
      {429, ack, Kind::transient, "server rejected runtime trace observation upload (HTTP 429)"},
      {400, ack, Kind::permanent, "server rejected runtime trace observation upload (HTTP 400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.reply("/v1/agent-gateway/runtime-trace-observations", c.status, c.body);
    const auto result = io.run(client.upload_runtime_trace_observations(observation_upload()));
    EXPECT_EQ(result.kind, c.kind) << result.message;
    // An accepted row has an empty message, which does not end in ": ", so it takes the exact
    // branch and requires the result's message to be empty.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(result.message.starts_with(c.message)) << result.message;
    } else {
      EXPECT_EQ(result.message, c.message);
    }
  }
  const auto sent = parse_upload_runtime_trace_observations(server.requests().back().body);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, observation_upload());

  // An upload that breaks the telemetry rules is never sent.
  const std::size_t before = server.requests().size();
  UploadRuntimeTraceObservations empty;
  empty.request_id = uuid(kUuid);
  const auto refused = io.run(client.upload_runtime_trace_observations(empty));
  EXPECT_EQ(refused.kind, Kind::permanent);
  EXPECT_EQ(refused.message, "trace telemetry batch size is out of range");
  EXPECT_EQ(server.requests().size(), before);
}

// ---- Deadlines -----------------------------------------------------------------------------------

TEST(ControlClientDeadlines, ASilentServerCannotHangARequest) {
  TestIo io;
  wexo::testing::SilentServer silent;
  async::ManualClock clock;
  ControlClientOptions options;
  // The client's deadlines follow this clock, which moves only when the test advances it. The
  // options hold a pointer, so the clock has to outlive the requests made with it.
  options.clock = &clock;
  auto client = ControlClient::create(io.executor(), "http://127.0.0.1:" + std::to_string(silent.port()), "tok",
                                      std::nullopt, options);
  ASSERT_TRUE(client) << client.error();

  auto fetch = io.spawn(client->fetch_runtime_configuration());
  // Waits until the request is asleep on its deadline. Advancing earlier could move the time
  // before the deadline is set, and the deadline would then lie later than the test assumes.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(CONTROL_REQUEST_TIMEOUT - std::chrono::milliseconds(1));
  // This wait is in real time: it gives the request a chance to finish wrongly while the manual
  // clock stands one millisecond short of the limit.
  EXPECT_EQ(fetch.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "gave up early";
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "no deadline";
  const auto fetched = fetch.get();
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with("runtime configuration request failed: ")) << fetched.error();

  // The observation upload has its own, shorter limit: well before the 30 s of other requests.
  const UploadRuntimeTraceObservations record = observation_upload();  // outlives the upload
  // spawn returns while the upload is still running, which is why the record is a named variable.
  // With io.run a temporary would do, as it lives until the call has returned the result.
  auto upload = io.spawn(client->upload_runtime_trace_observations(record));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Waits up to 200 ms of real time before each advance and stops once the upload is done, so the
  // clock moves by at most three times the upload limit.
  for (int step = 0; step < 3 && upload.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready; ++step) {
    clock.advance(TRACE_OBSERVATION_UPLOAD_TIMEOUT);
  }
  ASSERT_EQ(upload.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "no deadline";
  const auto uploaded = upload.get();
  // A deadline is classed with 503 and 429: nothing shows that the server refused the upload, so
  // it may be tried again.
  EXPECT_EQ(uploaded.kind, ObservationUploadResult::Kind::transient);
  EXPECT_TRUE(uploaded.message.starts_with("runtime trace observation upload failed: ")) << uploaded.message;
}

// ---- Slot --------------------------------------------------------------------------------------------

TEST(ControlClientSlot, ReplacesOnlyOnSuccess) {
  TestIo io;
  ControlClientSlot slot;
  EXPECT_FALSE(slot.get());
  ASSERT_TRUE(slot.set(io.executor(), "https://10.0.0.5/", "gw-1", "tok-1"));
  // Plain http to a remote address is refused when the client is built, so this set() fails
  // without any network access. The checks below require that the first gateway id and its token
  // are still in place.
  const auto failed = slot.set(io.executor(), "http://10.0.0.5/", "gw-2", "tok-2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted");
  auto entry = slot.get();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "gw-1");
  EXPECT_EQ(entry->second.device_token(), "tok-1");
  slot.clear();
  EXPECT_FALSE(slot.get());
}

}  // namespace control_client_test
}  // namespace wexo::control
