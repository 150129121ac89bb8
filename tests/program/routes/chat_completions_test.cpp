// POST /{project_slug}/v1/chat/completions through the built program, on SQLite and on PostgreSQL,
// against the mock OpenAI-compatible server: the App "demo", its profile "helper" with an
// "openai-compatible" chat capability on a connection to the mock, and a project API key. The App,
// profiles and connections are seeded through the Database methods; the key through its route.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/db/query.hpp"
#include "server/telemetry/trace_redaction.hpp"
#include "tests/program/support/chat_program.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/span_update_refusal.hpp"

namespace wexo::cli {
namespace chat_completions_test {

using namespace chat_program;

// Sends chat completions through the running program to a mock provider and compares three views
// of each call: the caller's answer, the requests the mock received, and the trace and span rows
// read from the database. The tests share a profile and key seeded by the fixture, and cause
// failures from outside by scripting the mock, refusing writes with triggers, locking tables or
// killing the program. Changes made through the program's routes must count on the next call,
// while those written by the test's own connection stand for another process and are given a
// little over a second. Where a test compares request counts, the order of calls matters, since a
// call made to warm the program up reaches the mock too.
class ChatCompletions : public ChatProgramTest {};

TEST_P(ChatCompletions, AChatCompletionReachesTheProviderAndLeavesOneTrace) {
  const Answer answer = chat(kHello);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto seen = mock_.requests_to(MockRoute::chat_completions);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.get("authorization"), "Bearer sk-mock-token");
  // The whole upstream body is fixed here. The caller's model "helper" becomes the provider's
  // "gpt-test", `stream` is written out as false, and `user` keeps its blanks, although the trace
  // below stores the trimmed "user-1".
  EXPECT_EQ(seen[0].body,
            R"({"messages":[{"content":"Hello","role":"user"}],"model":"gpt-test","stream":false,"user":" user-1 "})");

  // The answer: the mock's completion under the invocation id and the profile's name.
  const std::string invocation_id = answer.json["id"].get<std::string>().substr(9);
  // "chatcmpl-" has nine characters, which is what `substr(9)` cut off above. Putting it back and
  // comparing proves the prefix, which the cut alone does not check.
  EXPECT_EQ(answer.json["id"], "chatcmpl-" + invocation_id);
  EXPECT_EQ(answer.json["model"], "helper");
  EXPECT_EQ(answer.json["object"], "chat.completion");
  EXPECT_EQ(answer.json["choices"][0]["message"]["content"], "Hello from the mock.");
  EXPECT_EQ(json::write_json(answer.json["usage"]), R"({"completion_tokens":4,"prompt_tokens":1,"total_tokens":5})");
  // The second call is sent with the client directly, so that the response's headers can be read.
  net::HttpClientRequest again =
      net::HttpClientRequest::json("POST", origin() + "/demo/v1/chat/completions", std::string(kHello));
  again.headers.set("Authorization", key_);
  auto with_header = io_.run(client_.send(std::move(again)));
  ASSERT_TRUE(with_header);
  ASSERT_EQ(with_header->status, 200);
  const auto header = with_header->headers.get("x-wexo-invocation-id");
  ASSERT_TRUE(header);
  auto second = json::read_json(with_header->body);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["id"], "chatcmpl-" + std::string(*header));

  // One trace per call, each with one root span.
  auto rows = traces();
  ASSERT_EQ(rows.size(), 2u);
  // The two traces may come in either order, so the first call's is found by its request id. If
  // neither matched, this would pick `rows[0]` and the next check would fail.
  const auto& first = rows[1].request_id.to_string() == invocation_id ? rows[1] : rows[0];
  EXPECT_EQ(first.request_id.to_string(), invocation_id);
  EXPECT_EQ(first.operation, "chat.completions");
  EXPECT_EQ(first.status, "completed");
  // The call named a profile by its slug and went through no endpoint, so the trace has none.
  EXPECT_FALSE(first.endpoint_id);
  EXPECT_EQ(first.profile_id, helper_.profile_id);
  EXPECT_EQ(first.profile_version_id, helper_.id);
  EXPECT_EQ(first.provider_key, "mock");
  EXPECT_EQ(first.capability_kind, "chat");
  EXPECT_EQ(first.selection_key, "user-1");
  EXPECT_FALSE(first.gateway_session_id);
  EXPECT_TRUE(first.latency_ms);
  EXPECT_FALSE(first.error);
  ASSERT_TRUE(first.response);
  EXPECT_EQ((*first.response)["id"], "chatcmpl-" + invocation_id);
  EXPECT_EQ(first.request["stream"], false);
  const auto root = spans(first.id);
  ASSERT_EQ(root.size(), 1u);
  // The invocation id does three jobs: it is the trace's request id, the root span's id and the
  // tail of the completion's id.
  EXPECT_EQ(root[0].id.to_string(), invocation_id);
  EXPECT_EQ(root[0].name, "agent.invoke");
  EXPECT_EQ(root[0].kind, "provider");
  EXPECT_EQ(root[0].observation_type, "generation");
  EXPECT_EQ(root[0].status, "completed");
  EXPECT_EQ(root[0].model, "gpt-test");
  EXPECT_EQ(root[0].provider_key, "mock");
  ASSERT_TRUE(root[0].output_summary);
  // The summary holds a count and not the answer's text; the full response is kept on the trace.
  EXPECT_EQ(json::write_json(*root[0].output_summary), R"({"choiceCount":1})");
  ASSERT_TRUE(root[0].usage);
  EXPECT_EQ(json::write_json(*root[0].usage), R"({"completion_tokens":4,"prompt_tokens":1,"total_tokens":5})");
  ASSERT_TRUE(root[0].input_summary);
  // The summary names the model as the caller did, "helper", while the span's own `model` above is
  // the provider's "gpt-test".
  EXPECT_EQ(json::write_json(*root[0].input_summary),
            R"({"imageCount":0,"mediaBytes":0,"messageCount":1,"model":"helper"})");
  EXPECT_EQ(root[0].attributes["profileId"], helper_.profile_id.to_string());
  EXPECT_EQ(root[0].attributes["version"], 1);

  // Streaming is refused before anything is traced or sent.
  const Answer streaming = chat(R"({"model":"helper","stream":true,"messages":[{"role":"user","content":"Hello"}]})");
  EXPECT_EQ(streaming.status, 400);
  EXPECT_EQ(streaming.code(), "INVALID_REQUEST");
  EXPECT_EQ(streaming.message(), "streaming chat completions are not supported yet");
  // Both counts are still two, from the two calls that were answered.
  EXPECT_EQ(traces().size(), 2u);
  EXPECT_EQ(mock_.requests_to(MockRoute::chat_completions).size(), 2u);
}

TEST_P(ChatCompletions, TheCallerGetsTheProvidersAnswerAndTheTraceItsRedactedForm) {
  struct Case {
    const char* name;
    const char* reply;
    bool redacted;
  };
  // `redacted` serves twice: it says whether the caller's answer contains the secrets and whether
  // the stored trace must differ from that answer.
  const Case cases[] = {
      {"nothing to redact", R"({"choices":[{"index":0,"message":{"role":"assistant","content":"plain"}}]})", false},
      {"secrets in the answer",
       R"({"api_key":"sk-upstream-secret-0123","choices":[{"index":0,"message":{"role":"assistant",)"
       R"("content":"hi"}}],"usage":{"authorization":"Bearer nested-secret-4567","total_tokens":2}})",
       true},
  };
  // Kept across the rounds, so that each one looks at the trace of its own call and not at an
  // earlier one.
  std::set<Uuid> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mock_.script(MockRoute::chat_completions, MockReply{200, c.reply});
    const Answer answer = chat(kHello);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The caller's answer is the completion as it is, written once.
    EXPECT_EQ(answer.body, json::write_json(answer.json));
    EXPECT_EQ(answer.body.find("sk-upstream-secret-0123") != std::string::npos, c.redacted);
    EXPECT_EQ(answer.body.find("Bearer nested-secret-4567") != std::string::npos, c.redacted);
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, "completed");
    ASSERT_TRUE(trace.response);
    const std::string stored = json::write_json(*trace.response);
    // The expected text is made by running the redaction on the answer the caller got, so the
    // trace must be that answer redacted and nothing else.
    EXPECT_EQ(stored, json::write_json(server::telemetry::redact_json_value(answer.json, 0)));
    EXPECT_EQ(stored == answer.body, !c.redacted);
    // Looks for the middle of each secret rather than all of it, so a mask that cut only the ends
    // off would still be caught.
    EXPECT_EQ(stored.find("upstream-secret"), std::string::npos);
    EXPECT_EQ(stored.find("nested-secret"), std::string::npos);
  }
}

// A NUL anywhere in a chat body, or in the provider's answer, is answered alike on both dialects;
// the trace is stored with U+FFFD where each NUL was and everything else as it came.
TEST_P(ChatCompletions, ANulInTheBodyIsAnsweredAlikeAndTheTraceKeepsItAsTheReplacementCharacter) {
  // The three UTF-8 bytes of U+FFFD, which is how the stored text holds it once written out as
  // JSON.
  const std::string replaced = "\xEF\xBF\xBD";
  const std::string plain_reply = R"({"choices":[{"index":0,"message":{"role":"assistant","content":"plain"}}]})";
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
    int status;
    std::vector<std::string> stored;  // texts the stored request and response hold
  };
  const std::vector<Case> cases = {
      {"in a message",
       R"({"model":"helper","messages":[{"role":"user","content":"a\u0000b"}]})",
       plain_reply,
       200,
       {"a" + replaced + "b"}},
      {"only a NUL, twice",
       R"({"model":"helper","messages":[{"role":"user","content":"\u0000\u0000"}]})",
       plain_reply,
       200,
       {"\"" + replaced + replaced + "\""}},
      {"in the user",
       R"({"model":"helper","user":"u\u0000v","messages":[{"role":"user","content":"hi"}]})",
       plain_reply,
       200,
       {"u" + replaced + "v"}},
      {"a backslash before u0000",
       R"({"model":"helper","messages":[{"role":"user","content":"a\\u0000b"}]})",
       plain_reply,
       200,
       {R"(a\\u0000b)"}},
      {"in the answer",
       std::string(kHello),
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"x\u0000y"}}]})",
       200,
       {"x" + replaced + "y"}},
      {"in the model", R"({"model":"hel\u0000per","messages":[{"role":"user","content":"hi"}]})", plain_reply, 403, {}},
  };
  std::set<Uuid> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mock_.script(MockRoute::chat_completions, MockReply{200, c.reply});
    const Answer answer = chat(c.body);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    // A model name with a NUL in it matches no profile, so the call is refused as denied and the
    // trace checks below do not apply.
    if (c.status != 200) {
      EXPECT_EQ(answer.code(), "agent_access_denied");
      continue;
    }
    // The caller gets the provider's answer as it came.
    EXPECT_EQ(answer.body.find("x\\u0000y") != std::string::npos, c.name == std::string("in the answer"));
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, "completed");
    ASSERT_TRUE(trace.response);
    const std::string stored = json::write_json(trace.request) + json::write_json(*trace.response);
    for (const std::string& text : c.stored) EXPECT_NE(stored.find(text), std::string::npos) << text << "\n" << stored;
    // No NUL escape may remain in the stored text. The backslash case is the exception: its two
    // backslashes contain a match that starts one character later, hence the + 1. Were that text
    // missing, npos + 1 would wrap to 0 and the check would still fail, as the text starts with a
    // brace.
    EXPECT_EQ(stored.find("\\u0000"),
              c.name == std::string("a backslash before u0000") ? stored.find("\\\\u0000") + 1 : std::string::npos);
    const auto root = spans(trace.id);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].status, "completed");
  }
  // PostgreSQL cannot store a NUL in text, so one that slipped through would make the trace write
  // fail and leave this line in the log. The log is cut to keep a failure readable.
  EXPECT_EQ(wexo_->out().find("database request failed"), std::string::npos) << wexo_->out().substr(0, 4000);
}

TEST_P(ChatCompletions, FailuresAreAnsweredWithTheirErrorAndTracedWithTheirStatus) {
  wexo::testing::ChatProfileSpec slow;
  slow.slug = "slow";
  // The profile gives up after 500 ms and the mock's late reply takes 2000 ms, so the timeout
  // comes first by a wide margin.
  slow.runtime["requestTimeoutMs"] = json::json_unsigned(500);
  wexo::testing::add_chat_profile(io_, *db_, demo_.id, slow);
  // The connection is of type "anthropic" while the profile's capability stays
  // "openai-compatible". It points at the same mock, so a call that was wrongly let through would
  // be counted there.
  wexo::testing::add_provider_connection(io_, *db_, "demo", "elsewhere", "anthropic", mock_.base_url() + "/v1",
                                         std::string(kProviderSecret));
  wexo::testing::ChatProfileSpec mismatch;
  mismatch.slug = "mismatch";
  mismatch.provider_key = "elsewhere";
  wexo::testing::add_chat_profile(io_, *db_, demo_.id, mismatch);
  wexo::testing::ChatProfileSpec no_model;
  no_model.slug = "no-model";
  no_model.resource_id = std::nullopt;
  wexo::testing::add_chat_profile(io_, *db_, demo_.id, no_model);
  wexo::testing::ChatProfileSpec cased;
  cased.slug = "cased";
  // Differs from the accepted type in letter case only. The refusal shows that types are compared
  // exactly, and its message repeats the spelling that was configured.
  cased.provider_type = "OpenAI-compatible";
  wexo::testing::add_chat_profile(io_, *db_, demo_.id, cased);

  struct Case {
    std::string model;
    // Empty where the call must fail before any provider is reached; the mock is then left
    // unscripted.
    std::optional<MockReply> reply;
    int status;
    std::string code;
    std::string message;
    // Held apart from the span's status because the two can differ: a timeout leaves the trace
    // "timed_out" and its span "failed".
    std::string trace_status;
  };
  MockReply late{200, "", {}, std::chrono::milliseconds(2000)};
  late.body = R"({"choices":[{"index":0,"message":{"role":"assistant","content":"late"}}]})";
  const std::vector<Case> cases = {
      {"slow", late, 504, "REQUEST_TIMEOUT", "agent request timed out", "timed_out"},
      {"helper", MockReply{500, R"({"error":{"message":"upstream broke"}})"}, 502, "PROVIDER_ERROR",
       "provider chat completion failed: upstream broke", "failed"},
      {"mismatch", std::nullopt, 400, "INVALID_REQUEST", "profile capability does not match its configured provider",
       "failed"},
      {"no-model", std::nullopt, 400, "INVALID_REQUEST", "chat capability is missing a provider model", "failed"},
      {"cased", std::nullopt, 400, "INVALID_REQUEST", "provider type OpenAI-compatible does not support chat",
       "failed"},
  };
  std::set<Uuid> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    if (c.reply) mock_.script(MockRoute::chat_completions, *c.reply);
    const Answer answer = chat(chat_body(c.model));
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
    EXPECT_EQ(answer.message(), c.message);
    // Calls refused before the provider is reached leave a trace too, so each case has a new one
    // to find.
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, c.trace_status);
    // The caller, the trace and the root span must all carry the same message, and a failed call
    // stores no response.
    EXPECT_EQ(trace.error, c.message);
    EXPECT_FALSE(trace.response);
    const auto root = spans(trace.id);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].status, "failed");
    EXPECT_EQ(root[0].error, c.message);
  }
  EXPECT_EQ(traces().size(), cases.size());
  // Only the first two reached the provider.
  EXPECT_TRUE(mock_.wait_for_requests(2));
  EXPECT_EQ(mock_.requests_to(MockRoute::chat_completions).size(), 2u);
}

TEST_P(ChatCompletions, AFailedSpanWriteAfterTheProviderAnsweredIsLoggedAndTheAnswerStillGoesOut) {
  // From here on the database refuses updates of spans but still takes inserts, so the span can be
  // opened and cannot be closed.
  for (const sql::Statement& statement : wexo::testing::span_update_refusal(GetParam())) exec(statement);
  const Answer answer = chat(kHello);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json["choices"][0]["message"]["content"], "Hello from the mock.");
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "completed");
  const auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  // The span keeps the state it was inserted with, while the trace's own completion went through.
  // The two are not tied so closely that losing one undoes the other.
  EXPECT_EQ(root[0].status, "pending");
  // The refusal must leave a mark in the program's output, as the caller gets no sign of it. The
  // wait allows for output that arrives after the answer.
  EXPECT_TRUE(wexo_->wait_for_out("could not record span completion")) << wexo_->out() << wexo_->err();
}

TEST_P(ChatCompletions, ARefusedTraceInsertIsTheAnswerAndTheProviderIsNeverCalled) {
  // The trace is written while the provider is built; the provider runs only once it is in.
  if (GetParam() == sql::Dialect::sqlite) {
    // A SQLite trigger can raise the error in its own body. PostgreSQL needs a function for the
    // trigger to call, so the other branch creates that first.
    exec(
        sql::Statement::both("CREATE TRIGGER refuse_span_insert BEFORE INSERT ON trace_spans "
                             "BEGIN SELECT RAISE(ABORT, 'span inserts refused'); END"));
  } else {
    exec(
        sql::Statement::both("CREATE FUNCTION refuse_span_insert() RETURNS trigger LANGUAGE plpgsql AS "
                             "$$ BEGIN RAISE EXCEPTION 'span inserts refused'; END $$"));
    exec(
        sql::Statement::both("CREATE TRIGGER refuse_span_insert BEFORE INSERT ON trace_spans "
                             "FOR EACH ROW EXECUTE FUNCTION refuse_span_insert()"));
  }
  const Answer answer = chat(kHello);
  // Refusing the span insert is enough to fail the whole call; the triggers leave the trace table
  // itself alone.
  EXPECT_EQ(answer.status, 500) << answer.body;
  EXPECT_FALSE(answer.json.contains("choices")) << answer.body;
  // No provider is called for an invocation that could not be recorded.
  EXPECT_TRUE(mock_.requests_to(MockRoute::chat_completions).empty());
}

TEST_P(ChatCompletions, TracesAnEarlierRunLeftPendingAreFailedAtStart) {
  // A finished call to compare with: the restart must leave its trace and span completed.
  ASSERT_EQ(chat(kHello).status, 200);
  // What a run stopped mid-invocation leaves: a pending trace with its pending span.
  const Uuid trace_id = Uuid::new_v4();
  // Used as the trace's request id and as the span's id, the same link the program's own rows
  // have.
  const Uuid request_id = Uuid::new_v4();
  auto inserted = io_.run(db_->pool().execute(
      sql::Statement::both("INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request) "
                           "VALUES ($1, $2, $3, 'chat.completions', 'pending', '{}')"),
      trace_id, request_id, demo_.id));
  ASSERT_TRUE(inserted) << inserted.error().debug();
  auto span =
      io_.run(db_->pool().execute(sql::Statement::both("INSERT INTO trace_spans (id, trace_id, name, kind, status) "
                                                       "VALUES ($1, $2, 'agent.invoke', 'provider', 'pending')"),
                                  request_id, trace_id));
  ASSERT_TRUE(span) << span.error().debug();

  restart();
  // A fatal failure inside `restart()` ends that function only, and without a running program the
  // checks below would mean little.
  if (HasFatalFailure()) return;
  for (const auto& row : traces()) {
    SCOPED_TRACE(row.request_id.to_string());
    const auto root = spans(row.id);
    ASSERT_EQ(root.size(), 1u);
    // Only the row left pending is failed, and its span with it under the same message. Both kinds
    // of row are checked in one loop because the order of the traces does not matter.
    if (row.request_id == request_id) {
      EXPECT_EQ(row.status, "failed");
      EXPECT_EQ(row.error, "the Server stopped before the invocation finished");
      EXPECT_TRUE(row.completed_at);
      EXPECT_EQ(root[0].status, "failed");
      EXPECT_EQ(root[0].error, "the Server stopped before the invocation finished");
    } else {
      EXPECT_EQ(row.status, "completed");
      EXPECT_FALSE(row.error);
      EXPECT_EQ(root[0].status, "completed");
    }
  }
  EXPECT_EQ(traces().size(), 2u);
}

TEST_P(ChatCompletions, AnAnsweredCallsTraceIsStoredCompletedWhenTheProgramIsKilledRightAfterTheAnswer) {
  // The trace is completed before the answer goes out, so a kill the moment it arrives loses none.
  constexpr int kRounds = 4;
  // Several rounds, since a write that came after the answer might win the race against the kill
  // once by luck.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const Answer answer = chat(kHello);
    // The kill comes before any check on the answer, so as little time as possible passes in which
    // a late write could still finish.
    wexo_->signal(SIGKILL);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Also waits for the process to be gone, so the rows are read when it can write no more.
    EXPECT_EQ(wexo_->wait(), -1);
    const std::string invocation_id = answer.json["id"].get<std::string>().substr(9);
    const auto rows = traces();
    // Traces of earlier rounds are still in the database, so this round's is looked up by its
    // invocation id.
    const auto trace = std::find_if(rows.begin(), rows.end(),
                                    [&](const auto& row) { return row.request_id.to_string() == invocation_id; });
    ASSERT_NE(trace, rows.end());
    EXPECT_EQ(trace->status, "completed");
    EXPECT_TRUE(trace->completed_at);
    ASSERT_TRUE(trace->response);
    EXPECT_EQ((*trace->response)["id"], answer.json["id"]);
    const auto root = spans(trace->id);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].status, "completed");
    // Started again only after the rows were read: a start marks pending traces as failed, which
    // would blur what the kill had left behind.
    ASSERT_TRUE(start_program({WEXO_BINARY_PATH, "--server-only"}));
  }
  EXPECT_EQ(traces().size(), static_cast<std::size_t>(kRounds));
}

TEST_P(ChatCompletions, HealthAnswersAtOnceWhileAWriteTransactionHoldsTheDatabaseForFiveSeconds) {
  ASSERT_EQ(chat(kHello).status, 200);
  // Another connection's write transaction holds the database (on PostgreSQL, the trace tables too)
  // for five seconds; chat calls made meanwhile wait behind it for their trace writes.
  auto begun = io_.run(db_->pool().begin(sql::TransactionMode::immediate));
  ASSERT_TRUE(begun) << begun.error().debug();
  sql::Transaction held = std::move(begun).value();
  // An immediate transaction takes SQLite's write lock as it begins. PostgreSQL has no lock on the
  // whole database, so the two trace tables are locked by name, in the mode that shuts out readers
  // as well as writers.
  if (GetParam() == sql::Dialect::postgres) {
    auto locked = io_.run(held.execute_script("LOCK TABLE endpoint_traces, trace_spans IN ACCESS EXCLUSIVE MODE"));
    ASSERT_TRUE(locked) << locked.error().debug();
  }
  // Taken once the locks are held, so the times measured from here cannot overstate the hold.
  const auto held_at = std::chrono::steady_clock::now();
  using Sent = decltype(io_.spawn(client_.send(net::HttpClientRequest())));
  std::vector<Sent> waiting;
  for (int i = 0; i < 8; ++i) {
    auto request = net::HttpClientRequest::json("POST", origin() + "/demo/v1/chat/completions", std::string(kHello));
    request.headers.set("Authorization", key_);
    // Spawned and not run to their end, so all eight calls are in flight together while the health
    // checks go out.
    waiting.push_back(io_.spawn(client_.send(std::move(request))));
  }
  // Far below the hold: an answer that waited for the database would take it all.
  constexpr auto kAtOnce = std::chrono::milliseconds(1000);
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 8; ++i) {
    // Spreads the checks over the hold: eight pauses of 300 ms make 2.4 seconds, which leaves room
    // for the answers before the limit of 4.5 seconds below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
    // Keeps the worst time, so one blocked answer cannot hide behind seven quick ones.
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(health.status, 200) << health.body;
  }
  // Guards the test itself: health checks made after the hold had ended would prove nothing about
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - held_at, std::chrono::milliseconds(4500)) << "the hold ended first";
  EXPECT_LT(slowest, kAtOnce) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  // Waits for a fixed moment and not for a span of time, so the hold lasts five seconds however
  // long the checks took.
  std::this_thread::sleep_until(held_at + std::chrono::seconds(5));
  auto committed = io_.run(held.commit());
  ASSERT_TRUE(committed) << committed.error().debug();
  // The calls that waited are answered (SQLite's busy timeout may have ended some), and the road is free.
  for (auto& sent : waiting) {
    // Blocks until this call is answered. It has to come after the commit, because the calls may
    // be waiting for the locks that the commit frees.
    auto response = sent.get();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->status == 200 || response->status == 500) << response->status << " " << response->body;
  }
  EXPECT_EQ(chat(kHello).status, 200);
}

TEST_P(ChatCompletions, AKeyRevokedHereIsRefusedAtOnceAndOneRevokedByAnotherProcessWithinASecond) {
  // A second key, used (so the program keeps it), then revoked through the program's route.
  const Answer created =
      call("POST", "/v1/api-keys", R"({"name":"second","projectId":")" + demo_.id.to_string() + R"("})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string second = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
  // This call must succeed first; otherwise the 403 after the revocation could have some other
  // cause.
  ASSERT_EQ(call("POST", "/demo/v1/chat/completions", std::string(kHello), second).status, 200);
  ASSERT_EQ(call("POST", "/v1/api-keys/" + created.json["apiKey"]["id"].get<std::string>() + "/revoke").status, 200);
  // No pause before this call: a revocation made through the program has to count at once.
  EXPECT_EQ(call("POST", "/demo/v1/chat/completions", std::string(kHello), second).status, 403);

  // The first key, used, then revoked by another process (this test's own connection).
  ASSERT_EQ(chat(kHello).status, 200);
  // Hits each key not yet revoked, the fixture's own among them. The program is not told; it has
  // to notice from the database.
  exec(sql::Statement{.sqlite = "UPDATE api_keys SET revoked_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                                "WHERE revoked_at IS NULL",
                      .postgres = "UPDATE api_keys SET revoked_at = NOW() WHERE revoked_at IS NULL"});
  // A little more than the one second within which a change made by another process must be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Answer refused = chat(kHello);
  EXPECT_EQ(refused.status, 403) << refused.body;
}

TEST_P(ChatCompletions, AProviderConnectionChangedHereIsSeenByTheNextCallAndOneChangedElsewhereWithinASecond) {
  // Each step changes the App's connection (or the App, or its profile), then one call shows what
  // the Server used: the answer's status, the upstream reached and the token it was sent. A change
  // through the Server's routes counts from the very next call; one by another process (this
  // test's own connection) within a second.
  wexo::testing::MockOpenAiServer other(io_.executor());
  const std::string app_path = "/v1/apps/" + demo_.id.to_string();
  // One row of the table: the change to make, where it is made, and what the following call must
  // show.
  struct Step {
    std::string name;
    std::function<void()> change;
    bool elsewhere;
    int status;
    wexo::testing::MockOpenAiServer* reached;  // none: no upstream is called
    std::string token;
  };
  // An ASSERT in a lambda leaves only the lambda, so after a failed PATCH the step goes on and its
  // own checks fail too.
  const auto patch = [&](const std::string& path, const std::string& body) {
    const Answer answer = call("PATCH", path, body);
    ASSERT_EQ(answer.status, 200) << path << " " << answer.body;
  };
  // Writes the connection and its encrypted token through the test's own database handle, past the
  // program's routes, as another process would.
  const auto store_elsewhere = [&](const std::string& base_url, const std::string& token) {
    wexo::testing::add_provider_connection(io_, *db_, "demo", "mock", "openai-compatible", base_url,
                                           std::string(kProviderSecret), token);
  };
  const std::string profile_path = "/v1/apps/demo/profiles/" + helper_.profile_id.to_string();
  const auto reslug = [&](const std::string& slug) { patch(profile_path, R"({"slug":")" + slug + R"("})"); };
  // The steps build on each other, so their order is fixed. The token "sk-rotated" from the second
  // step is still expected after the App has been disabled and enabled again, and `other` stays
  // the upstream until the connection is rewritten elsewhere.
  const std::vector<Step> steps = {
      {"as seeded", [] {}, false, 200, &mock_, "sk-mock-token"},
      {"secret rotated here", [&] { patch("/v1/apps/demo/providers/mock", R"({"secrets":{"token":"sk-rotated"}})"); },
       false, 200, &mock_, "sk-rotated"},
      {"base URL changed here",
       [&] { patch("/v1/apps/demo/providers/mock", R"({"baseUrl":")" + other.base_url() + R"(/v1"})"); }, false, 200,
       &other, "sk-rotated"},
      {"App disabled here", [&] { patch(app_path, R"({"enabled":false})"); }, false, 403, nullptr, ""},
      {"App enabled again here", [&] { patch(app_path, R"({"enabled":true})"); }, false, 200, &other, "sk-rotated"},
      {"profile renamed here", [&] { reslug("renamed"); }, false, 403, nullptr, ""},
      {"profile named back here", [&] { reslug("helper"); }, false, 200, &other, "sk-rotated"},
      {"connection and secret rewritten elsewhere", [&] { store_elsewhere(mock_.base_url() + "/v1", "sk-elsewhere"); },
       true, 200, &mock_, "sk-elsewhere"},
      {"secret rotated elsewhere", [&] { store_elsewhere(mock_.base_url() + "/v1", "sk-again"); }, true, 200, &mock_,
       "sk-again"},
      {"connection deleted elsewhere",
       [&] { exec(sql::Statement::both("DELETE FROM provider_connections WHERE provider_key = 'mock'")); }, true, 404,
       nullptr, ""},
      {"profile archived here", [&] { ASSERT_EQ(call("DELETE", profile_path).status, 204); }, false, 403, nullptr, ""},
  };
  bool answered = true;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Used first while it answers, so that the Server holds what it read before the change.
    if (answered) {
      // This call reaches an upstream as well, which is why the counts below are taken after it.
      ASSERT_EQ(chat(kHello).status, 200);
    }
    step.change();
    if (step.elsewhere) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Both upstreams are counted, so a call sent to the old address shows up as clearly as one
    // missing at the new. After the change of base URL, for instance, `other` must grow by one and
    // `mock_` by none.
    const std::size_t at_mock = mock_.requests_to(MockRoute::chat_completions).size();
    const std::size_t at_other = other.requests_to(MockRoute::chat_completions).size();
    const Answer answer = chat(kHello);
    EXPECT_EQ(answer.status, step.status) << answer.body;
    const auto to_mock = mock_.requests_to(MockRoute::chat_completions);
    const auto to_other = other.requests_to(MockRoute::chat_completions);
    EXPECT_EQ(to_mock.size(), at_mock + (step.reached == &mock_ ? 1 : 0));
    EXPECT_EQ(to_other.size(), at_other + (step.reached == &other ? 1 : 0));
    if (step.reached != nullptr) {
      const auto& seen = step.reached == &mock_ ? to_mock : to_other;
      ASSERT_FALSE(seen.empty());
      // The last request is the one just made, so its token shows which secret the program used.
      EXPECT_EQ(seen.back().headers.get("authorization"), "Bearer " + step.token);
    }
    // After a refusing step the next one skips the warming call, which could not answer 200: "App
    // enabled again here" starts straight from the disabled App. The last step follows the deleted
    // connection, and its 403 instead of 404 shows that the profile is checked before the
    // connection.
    answered = step.status == 200;
  }
}

TEST_P(ChatCompletions, AConnectionToWhatAGatewayAdvertisesIsReadAgainOnEveryCall) {
  // A "custom" connection is what the App's gateway advertises now: once the gateway's session ends
  // (recorded by another process here), the very next call no longer finds the provider.
  exec(sql::Statement::both("UPDATE projects SET gateway_id = 'gw-demo' WHERE slug = 'demo'"));
  // The fifth parameter is used twice, so the session was connected and last seen at the same
  // moment.
  static constexpr sql::Statement add_session = sql::Statement::both(
      "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
      "last_seen_at) VALUES ($1, 'gw-demo', $2, 'connected', $3, $4, $5, $5)");
  const Uuid session = Uuid::new_v4();
  // The metadata advertises a provider "lms". The connection and the profile below use that same
  // id, and the type matches too.
  auto added = io_.run(
      server::db::execute(db_->pool(), add_session, session, Uuid::new_v4(), wexo::testing::json_text("[]"),
                          wexo::testing::json_text(R"({"providers":[{"id":"lms","type":"openai-compatible"}]})"),
                          from_unix_ms(1'700'000'000'000)));
  ASSERT_TRUE(added) << added.error().debug();
  auto secret = server::auth::encrypt_provider_secret(R"({"token":"sk-local"})", std::string(kProviderSecret));
  ASSERT_TRUE(secret);
  // The base URL leads to the mock, so an answered call can be recognised there by its token
  // "sk-local".
  server::api::ProviderConnectionDraft draft{.provider_key = "lms",
                                             .name = "LM Studio",
                                             .provider_type = "openai-compatible",
                                             .base_url = mock_.base_url() + "/v1",
                                             .encrypted_secret_json = std::move(secret).value(),
                                             .secret_keys = {"token"},
                                             .display_secret = std::nullopt,
                                             .config = Json::object()};
  auto stored = io_.run(server::api::store_provider_connection(*db_, "demo", "custom", "lms", std::move(draft)));
  ASSERT_TRUE(stored) << stored.error().debug();
  wexo::testing::ChatProfileSpec local;
  local.slug = "local";
  local.provider_key = "lms";
  wexo::testing::add_chat_profile(io_, *db_, demo_.id, local);

  // Twice, so that the program has had every chance to keep what it read before the session ends.
  for (int round = 0; round < 2; ++round) {
    const Answer answered = chat(chat_body("local"));
    ASSERT_EQ(answered.status, 200) << answered.body;
  }
  EXPECT_EQ(mock_.requests_to(MockRoute::chat_completions).back().headers.get("authorization"), "Bearer sk-local");
  // Written straight to the database, and with no pause before the next call. The tests above
  // allow a second for such a change; this kind of connection gets none.
  exec(sql::Statement::both("UPDATE agent_gateway_sessions SET status = 'disconnected' WHERE gateway_id = 'gw-demo'"));
  const std::size_t sent = mock_.requests_to(MockRoute::chat_completions).size();
  const Answer gone = chat(chat_body("local"));
  EXPECT_EQ(gone.status, 404) << gone.body;
  // The 404 came from the program itself: the mock received nothing more.
  EXPECT_EQ(mock_.requests_to(MockRoute::chat_completions).size(), sent);
}

TEST_P(ChatCompletions, TheUnmodifiedOpenAiClientGetsTheMocksAnswerAndTheStreamingRefusal) {
  // The key is stored as a full header value. "Bearer " has seven characters, so the cut leaves
  // the bare key, which the client puts into a header of its own.
  auto outcome = wexo::testing::run_openai_chat_client(origin() + "/demo/v1", key_.substr(7), "helper");
  // Where the client cannot be run the test is skipped and the reason given; a client that runs
  // and fails is caught by the exit status below.
  if (!outcome) GTEST_SKIP() << outcome.error();
  ASSERT_EQ(outcome->process.exit_status, 0) << outcome->process.out << outcome->process.err;
  const Json& out = outcome->json;
  ASSERT_TRUE(out.is_object()) << outcome->process.out << outcome->process.err;
  EXPECT_EQ(out["content"], "Hello from the mock.");
  ASSERT_TRUE(out["header"].is_string()) << outcome->process.out;
  EXPECT_EQ(out["id"], "chatcmpl-" + out["header"].get<std::string>());
  // This key would mean that the streaming call went through, so it must be absent, not merely
  // false.
  EXPECT_FALSE(out.contains("streamResolved"));
  EXPECT_EQ(out["streamStatus"], 400);
  EXPECT_EQ(out["streamMessage"], "streaming chat completions are not supported yet");
  // A streaming refusal leaves no trace, so both of these come from the client's other calls.
  EXPECT_EQ(traces().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ChatCompletions, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

// Self-hosted without WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES: the loopback mock is out of reach.
class SelfHostedChatCompletions : public ChatCompletions {
 protected:
  // The one difference from the parent fixture. gtest ties a TEST_P to the suite it names, so the
  // parent's tests are not run again in this mode.
  bool self_hosted() const override { return true; }
};

TEST_P(SelfHostedChatCompletions, AProviderOnALoopbackAddressIsRefusedBeforeAnythingIsSent) {
  const Answer answer = chat(kHello);
  EXPECT_EQ(answer.status, 502) << answer.body;
  EXPECT_EQ(answer.code(), "PROVIDER_ERROR");
  // The message names the address that was turned down, here the loopback address the mock listens
  // on.
  EXPECT_EQ(answer.message(), "provider request failed: provider address 127.0.0.1 is not allowed");
  // Looks at all requests and not just those for chat completions, so any contact with the
  // provider would be noticed.
  EXPECT_TRUE(mock_.requests().empty());
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  // The refusal happens within a recorded invocation, so it leaves a failed trace like other
  // provider errors.
  EXPECT_EQ(rows[0].status, "failed");
}

// The derived suite needs its own instantiation; the one for the parent gives it no parameters.
INSTANTIATE_TEST_SUITE_P(Dialects, SelfHostedChatCompletions,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace chat_completions_test
}  // namespace wexo::cli
