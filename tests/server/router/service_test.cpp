// The router behind its layers, over a real loopback server: request ids, CORS, body limits,
// methods, the fallback, panics, typed extractors and the request log.
#include "server/router/service.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "common/log/log.hpp"
#include "common/net/http_client.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::server::router {

// Query input of the echo route. A request may leave limit out: the extractor cases below send no
// query and still get as far as the body checks.
struct EchoQuery {
  std::uint32_t limit = 0;
};
struct EchoBody {
  std::string name;
};

}  // namespace wexo::server::router

template <>
struct wexo::json::RecordTraits<wexo::server::router::EchoQuery> {
  using T = wexo::server::router::EchoQuery;
  static constexpr std::string_view name = "EchoQuery";
  static constexpr auto fields = std::tuple{with_default("limit", &T::limit)};
};
template <>
struct wexo::json::RecordTraits<wexo::server::router::EchoBody> {
  using T = wexo::server::router::EchoBody;
  static constexpr std::string_view name = "EchoBody";
  static constexpr auto fields = std::tuple{field("name", &T::name)};
};

namespace wexo::server::router {
namespace service_test {

using namespace std::chrono_literals;
using net::HttpClientRequest;

// The co_return is never reached, but it makes this function a coroutine. Without it the exception
// would leave the plain call instead of the awaited handler.
asio::awaitable<net::HttpResponse> throwing(const AppState&) {
  throw std::runtime_error("boom");
  co_return net::HttpResponse::text(200, "unreachable");
}

// The body runs only once all three extractors have succeeded, so any answer built here proves
// that path, query and JSON body were accepted. It returns the parsed values, which lets a test
// compare them with what it sent.
asio::awaitable<Result<Json, ApiError>> echo(const AppState&, Param<"id", Uuid> id, Query<EchoQuery> query,
                                             JsonBody<EchoBody> body) {
  // Gives the tests a refusal that comes from the handler itself. It is answered as a JSON error
  // with code INVALID_REQUEST, whereas the extractors refuse in plain text.
  if (body->name == "refuse") co_return unexpected(ApiError::invalid("name is refused"));
  Json out = Json::object();
  out["id"] = id->to_string();
  out["limit"] = query->limit;
  out["name"] = body->name;
  co_return out;
}

// Puts the method and the request id as the handler sees them into the body, for example "GET
// given-id", so a test can compare the id inside the handler with the one on the response.
asio::awaitable<net::HttpResponse> method_seen(const RequestContext& context) {
  co_return net::HttpResponse::text(200, context.request.method + " " + context.request_id);
}

// Runs the full router on a loopback server for each test. The constructor opens the state, adds
// the test routes to the application's own and starts serving; send() then drives one request at a
// time through the shared io_ until its response is there.
class RouterService : public ::testing::Test {
 protected:
  RouterService() : state_(wexo::testing::open_test_state(io_, dir_)) {
    Router router = build_router(state_);
    // The test routes have to be added before the router is moved into the server below.
    router.get("/test/throw", handler(&throwing));
    router.post("/test/echo/{id}", handler(&echo));
    router.get("/test/method", handler(&method_seen));
    router.get("/test/not-built", not_built());
    running_.emplace(wexo::testing::serve_router(io_, std::move(router)));
  }
  // The order matters: stop the server, give the serving task up to five seconds to end, and only
  // then close the database, so that requests still running do not lose it midway.
  ~RouterService() override {
    running_->server.shutdown();
    running_->served.wait_for(5s);
    // The test of the database error has already closed the database by the time it gets here, so
    // this can be the second close.
    state_.database.close();
  }

  // Callers put only a path into request.url, and the server's address is added here. A failed
  // exchange throws and so fails the test, while an HTTP error status such as 404 comes back as an
  // ordinary response.
  net::HttpResponse send(HttpClientRequest request) {
    request.url = running_->url(request.url);
    auto response = io_.run(client_.send(std::move(request)));
    if (!response) throw std::runtime_error("request failed: " + response.error().message);
    return std::move(response).value();
  }
  net::HttpResponse send(std::string method, std::string path, net::HttpHeaders headers = {}, std::string body = {}) {
    HttpClientRequest request;
    request.method = std::move(method);
    request.url = std::move(path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return send(std::move(request));
  }

  // Members are built in this order and destroyed in reverse. The state is opened with io_ and
  // dir_, and the client takes its executor from io_, so those two have to be declared first and
  // go last.
  wexo::testing::TestIo io_;
  wexo::testing::TempDir dir_;
  AppState state_;
  net::HttpClient client_{io_.executor()};
  std::optional<wexo::testing::RunningServer> running_;
};

std::string header(const net::HttpResponse& response, std::string_view name) {
  return std::string(response.headers.get(name).value_or("<none>"));
}

TEST_F(RouterService, RequestIdIsGeneratedOrEchoed) {
  // The fixed 4 opens the third group and one of 8, 9, a or b opens the fourth, which is the form
  // of a random version 4 UUID in lower case.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const net::HttpResponse generated = send("GET", "/health");
  EXPECT_TRUE(std::regex_match(header(generated, "x-request-id"), uuid)) << header(generated, "x-request-id");
  const net::HttpResponse again = send("GET", "/health");
  // Two requests without an id must not share one, otherwise their log entries could not be told
  // apart.
  EXPECT_NE(header(again, "x-request-id"), header(generated, "x-request-id"));

  const net::HttpResponse given = send("GET", "/health", {{"x-request-id", "abc"}});
  EXPECT_EQ(header(given, "x-request-id"), "abc");
  // The handler sees the id in the request too, generated or given.
  const net::HttpResponse seen = send("GET", "/test/method", {{"x-request-id", "given-id"}});
  EXPECT_EQ(seen.body, "GET given-id");
  // The fallback's and an extractor's answers carry it as well.
  EXPECT_EQ(header(send("GET", "/v1/nothing", {{"x-request-id", "f"}}), "x-request-id"), "f");
  EXPECT_EQ(header(send("POST", "/test/echo/not-a-uuid", {{"x-request-id", "e"}}), "x-request-id"), "e");
}

TEST_F(RouterService, PreflightIsAnsweredByTheCorsLayerForAnyPath) {
  // An unknown path, a handler that throws and a working route all give the same empty 200, which
  // shows that the preflight never reaches routing or a handler.
  for (const char* path : {"/zzz", "/test/throw", "/health"}) {
    const net::HttpResponse response = send("OPTIONS", path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, "") << path;
    EXPECT_EQ(header(response, "access-control-allow-origin"), "*");
    EXPECT_EQ(header(response, "access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    EXPECT_EQ(header(response, "access-control-allow-headers"), "authorization,content-type,last-event-id");
    EXPECT_EQ(header(response, "x-request-id"), "<none>") << "the request id layer lies inside";
  }
}

TEST_F(RouterService, EveryRoutedAnswerCarriesCorsHeaders) {
  // These three are answered in different ways: a handler's 200, the fallback's 404 and a 401 for
  // the missing credential.
  for (const char* path : {"/health", "/v1/nothing", "/v1/apps"}) {
    const net::HttpResponse response = send("GET", path);
    EXPECT_EQ(header(response, "access-control-allow-origin"), "*") << path;
    EXPECT_EQ(header(response, "access-control-expose-headers"), "x-wexo-invocation-id") << path;
    EXPECT_EQ(header(response, "vary"), "origin, access-control-request-method, access-control-request-headers");
  }
}

TEST_F(RouterService, HealthStatusAndTheFallback) {
  // The health route takes no credential, so a meaningless bearer token must not turn its answer
  // into a 401.
  const net::HttpResponse health = send("GET", "/health", {{"authorization", "Bearer whatever"}});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(header(health, "content-type"), "application/json");
  EXPECT_EQ(health.body, R"({"service":"wexo-server","status":"ok","version":"0.1.12"})");

  const net::HttpResponse status = send("GET", "/v1/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"service":"wexo-server","status":"ok","version":"0.1.12","mode":"local",)"
                         R"("capabilities":{"apps":true,"profiles":true,"endpoints":true,"bindings":true,)"
                         R"("apiKeys":true,"agentGateways":true,"providerConnections":true,"traces":true,)"
                         R"("runtimeExtensions":true},"agentGateways":0})");

  const net::HttpResponse missing = send("GET", "/v1/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(header(missing, "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(missing.body, R"({"error":{"message":"resource not found"}})");
  // A trailing slash makes another path. The request falls through to the fallback's 404 and is
  // not a 405 for POST on /health.
  EXPECT_EQ(send("POST", "/health/").status, 404);
}

// A closed pool is a database no longer there: 503 DATABASE_UNAVAILABLE.
TEST_F(RouterService, StatusAnswersTheDatabaseErrorWhileHealthStillAnswers) {
  // Closing the database under the running server makes the status route fail while health, which
  // still answers 200 below, does not depend on it.
  state_.database.close();
  const net::HttpResponse status = send("GET", "/v1/status");
  EXPECT_EQ(status.status, 503);
  EXPECT_EQ(status.body,
            R"({"error":{"code":"DATABASE_UNAVAILABLE","message":"the Server's database is unavailable"}})");
  EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(RouterService, MethodsHeadAndNotBuiltRoutes) {
  const net::HttpResponse wrong = send("DELETE", "/v1/apps");
  EXPECT_EQ(wrong.status, 405);
  // HEAD is listed although the answer to it comes from the GET route.
  EXPECT_EQ(header(wrong, "allow"), "GET,HEAD,POST");
  // HEAD runs the GET route (here refusing the missing credential), without a body.
  const net::HttpResponse head = send("HEAD", "/v1/apps");
  EXPECT_EQ(head.status, 401);
  EXPECT_EQ(head.body, "");
  // The plain GET gives the same 401 as the HEAD request above, so only the body differs between
  // the two.
  EXPECT_EQ(send("GET", "/v1/apps").status, 401);
  EXPECT_EQ(send("GET", "/v1/profiles").status, 401);
  EXPECT_EQ(send("GET", "/test/not-built").status, 501);
  EXPECT_EQ(send("HEAD", "/test/method").status, 200);
  EXPECT_EQ(send("HEAD", "/health").status, 200);
}

TEST_F(RouterService, PerRouteBodyLimitsApplyBeforeTheHandler) {
  // The text is 20493 bytes long: 20480 times x plus 13 bytes of JSON around them. That is over
  // the feedback route's limit and under the default one, so the same body tells the two apart.
  const std::string twenty_kib = R"({"rating":")" + std::string(20 * 1024, 'x') + R"("})";
  const net::HttpHeaders json_type{{"content-type", "application/json"}};
  // The trace id is random and no such trace is created, which does not matter because the size is
  // refused before the handler could look for it.
  const std::string feedback_path = "/my-app/v1/traces/" + Uuid::new_v4().to_string() + "/feedback";
  const net::HttpResponse feedback = send("POST", feedback_path, json_type, twenty_kib);
  EXPECT_EQ(feedback.status, 413);
  EXPECT_EQ(feedback.body, "Failed to buffer the request body: length limit exceeded");
  // The default limit lets the same body reach the chat handler, which refuses the missing credential.
  EXPECT_EQ(send("POST", "/my-app/v1/chat/completions", json_type, twenty_kib).status, 401);

  // 128 KiB is 131072 bytes. The limit is inclusive: this length gets a 400 from the JSON reader,
  // and one more space turns it into a 413.
  const std::string at_limit = std::string(128 * 1024, ' ');
  // At the limit the body reaches the route's JSON reader, which refuses blank text.
  EXPECT_EQ(send("POST", "/v1/agent-gateway/runtime-trace-observations", json_type, at_limit).status, 400);
  EXPECT_EQ(send("POST", "/v1/agent-gateway/runtime-trace-observations", json_type, at_limit + " ").status, 413);
  // The same pair of checks for a route with a larger limit: 1048576 bytes pass, 1048577 do not.
  const std::string one_mib = std::string(1024 * 1024, ' ');
  // At the limit the body reaches the route, whose JSON reader refuses blank text.
  EXPECT_EQ(send("POST", "/v1/agent-gateway/runtime-comparisons", json_type, one_mib).status, 400);
  EXPECT_EQ(send("POST", "/v1/agent-gateway/runtime-comparisons", json_type, one_mib + " ").status, 413);
}

TEST_F(RouterService, DeclaredLengthOverThirtyTwoMebibytesIsRefusedBeforeRouting) {
  wexo::testing::RawConnection over = wexo::testing::RawConnection::connect(running_->port());
  // 33554433 is 32 * 1024 * 1024 + 1. The raw connection sends the head and no body byte at all,
  // so the refusal can rest only on the declared length.
  ASSERT_TRUE(over.send_all("POST /v1/apps HTTP/1.1\r\nHost: x\r\nContent-Length: 33554433\r\n\r\n"));
  const std::string refused = over.read_until("length limit exceeded");
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // answer begins with the 413 status line.
  EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
  EXPECT_NE(refused.find("length limit exceeded"), std::string::npos) << refused;
  // The request id layer adds its header to routed answers, so its absence shows that the refusal
  // was made before the request got that far.
  EXPECT_EQ(refused.find("x-request-id"), std::string::npos) << refused;

  // Exactly 32 MiB passes the limit and reaches the route, whose JSON reader refuses it.
  // NOLINTNEXTLINE(bugprone-string-constructor): exactly the 32 MiB limit
  const std::string body(33554432, ' ');
  const net::HttpResponse passed = send("POST", "/v1/apps", {{"content-type", "application/json"}}, body);
  EXPECT_EQ(passed.status, 400) << passed.body;
  // The counterpart of the check above: this request went through the request id layer.
  EXPECT_TRUE(passed.headers.contains("x-request-id"));
}

TEST_F(RouterService, APanicAnswersFiveHundredAndTheServerGoesOn) {
  const net::HttpResponse panicked = send("GET", "/test/throw");
  EXPECT_EQ(panicked.status, 500);
  EXPECT_EQ(panicked.body, "Service panicked");
  EXPECT_EQ(header(panicked, "content-type"), "text/plain; charset=utf-8");
  // The 500 is made outside the CORS and request id layers. The exception has passed both of them,
  // so neither could add its headers to the answer.
  EXPECT_FALSE(panicked.headers.contains("access-control-allow-origin"));
  EXPECT_FALSE(panicked.headers.contains("x-request-id"));
  EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(RouterService, ExtractorsRefuseInPlainTextBeforeTheHandler) {
  const std::string id = "7d0b4a0e-0c2f-4f4c-9b55-6f3a3a1f0e11";
  const net::HttpHeaders json_type{{"content-type", "application/json"}};
  // The accepted request comes first, so the refusals below can be put down to the one thing each
  // of them changes.
  const net::HttpResponse ok = send("POST", "/test/echo/" + id + "?limit=5", json_type, R"({"name":"a"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"id":")" + id + R"(","limit":5,"name":"a"})");

  struct Case {
    std::string path;
    net::HttpHeaders headers;
    std::string body;
    int status;
    std::string text_start;
  };
  // Body faults get different statuses: 415 without the JSON content type, 400 for text that is
  // not JSON, and 422 for valid JSON of the wrong shape, such as a number for name.
  const Case cases[] = {
      {"/test/echo/not-a-uuid", json_type, R"({"name":"a"})", 400, "Invalid URL: UUID parsing failed"},
      {"/test/echo/" + id + "?limit=x", json_type, R"({"name":"a"})", 400, "Failed to deserialize query string: limit"},
      {"/test/echo/" + id, {}, R"({"name":"a"})", 415, "Expected request with `Content-Type: application/json`"},
      {"/test/echo/" + id, json_type, R"({"name":)", 400, "Failed to parse the request body as JSON"},
      {"/test/echo/" + id, json_type, R"({"name":1})", 422, "Failed to deserialize the JSON body into the target type"},
      // The path comes first when several inputs are wrong.
      {"/test/echo/zzz?limit=x", {}, "", 400, "Invalid URL"},
  };
  for (const Case& c : cases) {
    const net::HttpResponse response = send("POST", c.path, c.headers, c.body);
    EXPECT_EQ(response.status, c.status) << c.path << " " << response.body;
    // Only the start is compared, because the text may go on with details of the particular
    // failure.
    EXPECT_EQ(response.body.rfind(c.text_start, 0), 0u) << c.path << ": " << response.body;
    EXPECT_EQ(header(response, "content-type"), "text/plain; charset=utf-8");
  }
  const net::HttpResponse refused = send("POST", "/test/echo/" + id, json_type, R"({"name":"refuse"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":{"code":"INVALID_REQUEST","message":"name is refused"}})");
}

TEST_F(RouterService, TheRequestLogMasksSecretQueryValues) {
  // The sink writes into this stream by reference, so the stream has to outlive it. That is why
  // the sinks are replaced before the test ends.
  std::ostringstream captured;
  const log::LogFilter before = log::current_filter();
  log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  // The request log entries need the debug level for this target. The earlier filter is put back
  // afterwards so that other tests log as before.
  log::set_filter(log::LogFilter::parse("wexo_server::http=debug").value());
  // Every value to be masked ends in "secret", so a single search at the end covers them all.
  // "t%6Fken" decodes to "token", which requires names to be compared decoded, and keep=visible
  // shows that other values are still logged.
  send("GET", "/v1/nothing?token=x1secret&key=x2secret&claim_token=x3secret&t%6Fken=x4secret&keep=visible");
  send("GET", "/test/not-built?token=x5secret");  // a 501: also logged as a failed response
  log::set_filter(before);
  log::set_sinks({});
  const std::string text = captured.str();
  EXPECT_NE(text.find("started processing request"), std::string::npos) << text;
  EXPECT_NE(text.find("finished processing request"), std::string::npos) << text;
  EXPECT_NE(text.find("response failed"), std::string::npos) << text;
  EXPECT_NE(text.find("keep=visible"), std::string::npos) << text;
  EXPECT_NE(text.find("token=[REDACTED]"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// The head filter tells how long a body may be for check_head to let it go on unasked: a route's
// own head check is asked about every body, a route that takes a credential about one longer than
// kUncheckedBodyBytes (the server asks about a chunked one once that much is in), and the rest
// never; a head it keeps back would have gone on anyway.
TEST_F(RouterService, TheHeadFilterKeepsBackOnlyHeadsTheHeadCheckLetsGoOn) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    net::HttpHeaders headers;
    // Empty means the head check need not be asked, 0 means it is asked about every body, and
    // another number is the body length that may go on unasked.
    std::optional<std::size_t> unchecked;
  };
  const std::vector<Case> cases = {
      {"small chat body", "POST", "/v1/chat/completions", {{"content-length", "100"}}, kUncheckedBodyBytes},
      {"chunked chat body", "POST", "/v1/chat/completions", {{"transfer-encoding", "chunked"}}, kUncheckedBodyBytes},
      {"a method the path has not", "DELETE", "/v1/chat/completions", {{"content-length", "65537"}}, std::nullopt},
      {"no route", "POST", "/no/such/route/at/all/here", {{"content-length", "65537"}}, std::nullopt},
      {"a public route", "POST", "/v1/local/apps/open", {{"content-length", "65537"}}, std::nullopt},
      {"a route's own head check", "POST", "/app/v1/audio/transcriptions", {{"content-length", "10"}}, 0},
      {"OPTIONS", "OPTIONS", "/v1/chat/completions", {{"content-length", "65537"}}, std::nullopt},
  };
  // This router is built from the same state but without the test routes, and is called directly
  // without a socket. Filter and check share it, so both decide by the same routes.
  auto router = std::make_shared<const Router>(build_router(state_));
  const net::HttpHeadFilter filter = router_head_filter(router);
  const net::HttpHeadCheck check = router_head_check(router);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::HttpRequest head{.method = c.method, .target = c.target, .headers = c.headers, .body = {}};
    EXPECT_EQ(filter(head), c.unchecked);
    std::optional<net::HttpResponse> refusal = io_.run(check(head));
    // The rule holds in one direction only. Without a value from the filter the check must let the
    // head go on, but with one it may decide either way, so nothing is asserted for those cases.
    if (!c.unchecked) {
      // The status is read only when the expectation fails, which is when refusal does hold a
      // response.
      EXPECT_FALSE(refusal.has_value()) << refusal->status;
    }
  }
  // Where it asks, the check can refuse: a large body without a token.
  std::optional<net::HttpResponse> refusal = io_.run(check(net::HttpRequest{
      .method = "POST", .target = "/v1/chat/completions", .headers = {{"content-length", "65537"}}, .body = {}}));
  // Stops the test here if there is no refusal, since the next line reads the response inside the
  // optional.
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->status, 401);
}

TEST(MaskedRequestTarget, MasksOnlyTheSecretMembers) {
  EXPECT_EQ(masked_request_target("/a"), "/a");
  EXPECT_EQ(masked_request_target("/a?"), "/a?");
  // Names must match in full, so tokens stays readable. An empty value is masked like any other,
  // and claim_token is left alone where it is the value of k and not a name.
  EXPECT_EQ(masked_request_target("/a?token=x&tokens=y&key=&k=claim_token"),
            "/a?token=[REDACTED]&tokens=y&key=[REDACTED]&k=claim_token");
  // "%5F" is an underscore, so the name counts as claim_token, yet it is written out in its
  // encoded form. The last token has no equals sign and thus no value to mask.
  EXPECT_EQ(masked_request_target("/a?claim%5Ftoken=s&token"), "/a?claim%5Ftoken=[REDACTED]&token");
}

}  // namespace service_test
}  // namespace wexo::server::router
