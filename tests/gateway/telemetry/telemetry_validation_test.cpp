// The checks on trace events, telemetry batches, trace uploads and root summaries.
#include "gateway/telemetry/telemetry_validation.hpp"
#include "common/json/reader.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"
#include "tests/gateway/telemetry/telemetry_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wexo::telemetry {
namespace telemetry_validation_test {

// Checks the rules that decoded telemetry must meet, comparing the exact text of the first failure
// reported. Most tests start from a record that passes, let each table row change a copy, and send
// that copy to a validator. Since one failure is reported at a time, rows with two faults also fix
// the order of the checks. Events are tested alone first, then inside batches and uploads, where
// the event and summary rules apply again.
const Uuid kObservation = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();

// Turns a result into text, with the empty string for success. An empty expected text in the
// tables below therefore means that the record must be accepted.
std::string failure(const Result<void, ProtocolError>& result) { return result ? std::string() : result.error(); }

// A stage that passes each check: it runs from 10 to 40 with 30 elapsed. Rows rely on these
// numbers, for example an end of 9 is refused because the start is 10.
TraceProviderStage completed_stage() {
  TraceProviderStage stage;
  stage.observation_id = kObservation;
  stage.stage = ProviderStage::prefill;
  stage.status = TraceStageStatus::completed;
  stage.start_offset_ms = 10;
  stage.end_offset_ms = 40;
  stage.elapsed_ms = 30;
  return stage;
}

// Leaves status at the record's default, which needs no error text, so this event passes as it
// stands. Rows that want a failure set the status themselves.
TraceDelivery delivery() {
  TraceDelivery event;
  event.observation_id = kObservation;
  event.start_offset_ms = 50;
  event.end_offset_ms = 60;
  event.elapsed_ms = 10;
  return event;
}

// Runs the value through bounded_trace_io_summary, so the result is already in the form the
// validators accept. Tests that need a summary to be refused build TraceIoSummary by hand instead.
TraceIoSummary summary_of(std::string_view text) { return bounded_trace_io_summary(json::read_json(text).value()); }

// Starts with three faults and mends the reported one each time, which fixes the order: elapsed
// time, then error, then end offset. A failed stage must meet the completed-stage requirements as
// well, which is why two of the messages say "completed".
TEST(TraceTelemetryEvent, FailedStageFaultsInTurn) {
  TraceProviderStage stage = completed_stage();
  stage.status = TraceStageStatus::failed;
  stage.elapsed_ms.reset();
  stage.end_offset_ms.reset();
  EXPECT_EQ(failure(validate_trace_telemetry_event(stage)), "completed trace stage requires elapsed time");
  stage.elapsed_ms = 30;
  EXPECT_EQ(failure(validate_trace_telemetry_event(stage)), "failed trace stage requires an error");
  stage.error = "model crashed";
  EXPECT_EQ(failure(validate_trace_telemetry_event(stage)), "completed trace stage requires an end offset");
  stage.end_offset_ms = 40;
  EXPECT_EQ(failure(validate_trace_telemetry_event(stage)), "");
}

TEST(TraceTelemetryEvent, ProviderStageRules) {
  struct Case {
    const char* what;
    std::function<void(TraceProviderStage&)> edit;
    const char* failure;
  };
  // Limits are inclusive: 86400000 passes for times and 1000000000 for input tokens, and one more
  // fails. An error text must have 1 to 512 bytes and no NUL, and the one with a NUL is built with
  // an explicit length because a plain literal would stop at "a". The start is checked before the
  // end: moving it to 86400001 leaves the end at 40, yet the start is reported. Elapsed time is
  // not derived from the offsets, so 86400000 passes beside a span of 30.
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"started with elapsed and end", [](auto& s) { s.status = TraceStageStatus::started; },
       "started trace stage cannot have elapsed time"},
      {"started with end", [](auto& s) { s.status = TraceStageStatus::started, s.elapsed_ms.reset(); },
       "started trace stage cannot have an end offset"},
      {"started", [](auto& s) { s.status = TraceStageStatus::started, s.elapsed_ms.reset(), s.end_offset_ms.reset(); },
       ""},
      {"completed without elapsed", [](auto& s) { s.elapsed_ms.reset(); },
       "completed trace stage requires elapsed time"},
      {"completed with an error", [](auto& s) { s.error = "warning"; }, ""},
      {"error of 512 bytes", [](auto& s) { s.error = std::string(512, 'e'); }, ""},
      {"error of 513 bytes", [](auto& s) { s.error = std::string(513, 'e'); }, "invalid trace stage error"},
      {"empty error", [](auto& s) { s.error = ""; }, "invalid trace stage error"},
      {"error with NUL", [](auto& s) { s.error = std::string("a\0b", 3); }, "invalid trace stage error"},
      {"start at the limit", [](auto& s) { s.start_offset_ms = 86400000, s.end_offset_ms = 86400000; }, ""},
      {"start past the limit", [](auto& s) { s.start_offset_ms = 86400001; },
       "trace stage startOffsetMs is out of range"},
      {"end equal to start", [](auto& s) { s.end_offset_ms = 10; }, ""},
      {"end before start", [](auto& s) { s.end_offset_ms = 9; }, "trace stage endOffsetMs is out of range"},
      {"end past the limit", [](auto& s) { s.end_offset_ms = 86400001; }, "trace stage endOffsetMs is out of range"},
      {"elapsed past the limit", [](auto& s) { s.elapsed_ms = 86400001; }, "trace stage elapsedMs is out of range"},
      {"elapsed not compared with offsets", [](auto& s) { s.elapsed_ms = 86400000; }, ""},
      {"request elapsed", [](auto& s) { s.request_elapsed_ms = 86400001; },
       "trace stage requestElapsedMs is out of range"},
      {"input tokens at the limit", [](auto& s) { s.input_tokens = 1000000000; }, ""},
      {"input tokens", [](auto& s) { s.input_tokens = 1000000001; }, "trace stage inputTokens is out of range"},
      {"output tokens", [](auto& s) { s.output_tokens = 1000000001; }, "trace stage outputTokens is out of range"},
      {"resident is not checked", [](auto& s) { s.resident = false; }, ""},
  };
  for (const auto& c : cases) {
    // A new stage for each row keeps one row's edits from reaching the next.
    TraceProviderStage stage = completed_stage();
    c.edit(stage);
    EXPECT_EQ(failure(validate_trace_telemetry_event(stage)), c.failure) << c.what;
  }
}

// Covers the name rules for provider key and capability, and the looser ones for the optional
// model, which may be absent but not empty.
TEST(TraceTelemetryEvent, InvocationStartedRules) {
  struct Case {
    TraceInvocationStarted event;
    const char* failure;
  };
  // A provider key of 2 characters is too short, 128 fits and 129 is too long. Letters, digits,
  // colon, hyphen, dot and underscore are accepted, while a slash is not. The accented capability
  // has enough length, so it is refused for its characters, whereas "ch" is refused for its
  // length. A model of 513 bytes is too long.
  const Case cases[] = {
      {{"openai", "chat", std::nullopt}, ""},
      {{"Az09:-._", "chat", "m"}, ""},
      {{"ab", "chat", std::nullopt}, "invalid trace provider key length"},
      {{std::string(129, 'a'), "chat", std::nullopt}, "invalid trace provider key length"},
      {{std::string(128, 'a'), "chat", std::nullopt}, ""},
      {{"openai/chat", "chat", std::nullopt}, "invalid trace provider key characters"},
      {{"openai", "ch", std::nullopt}, "invalid trace capability length"},
      {{"openai", "ch\u00e9", std::nullopt}, "invalid trace capability characters"},
      {{"openai", "chat", ""}, "invalid trace model"},
      {{"openai", "chat", std::string(513, 'm')}, "invalid trace model"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(validate_trace_telemetry_event(c.event)), c.failure) << c.event.provider_key;
  }
}

// Deliveries follow rules like those of stages, but both offset faults share one message, so the
// text does not tell which bound was broken.
TEST(TraceTelemetryEvent, DeliveryRules) {
  struct Case {
    const char* what;
    std::function<void(TraceDelivery&)> edit;
    const char* failure;
  };
  // The base event runs from 50 to 60, so an end of 49 is one too early. The last row keeps the
  // default status, which shows that an error text is checked whenever it is present and not just
  // when the status requires one.
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"end before start", [](auto& d) { d.end_offset_ms = 49; }, "trace delivery offsets are out of range"},
      {"end past the limit", [](auto& d) { d.end_offset_ms = 86400001; }, "trace delivery offsets are out of range"},
      {"elapsed", [](auto& d) { d.elapsed_ms = 86400001; }, "trace delivery elapsedMs is out of range"},
      {"failed without error", [](auto& d) { d.status = TraceDeliveryStatus::failed; },
       "failed trace delivery requires an error"},
      {"failed with error", [](auto& d) { d.status = TraceDeliveryStatus::failed, d.error = "gone"; }, ""},
      {"bad error", [](auto& d) { d.error = std::string(513, 'x'); }, "invalid trace delivery error"},
  };
  for (const auto& c : cases) {
    TraceDelivery event = delivery();
    c.edit(event);
    EXPECT_EQ(failure(validate_trace_telemetry_event(event)), c.failure) << c.what;
  }
}

// Covers the whole batch: identifiers, start time, event count, dropped count, terminal outcome
// and root summaries. Several rows exist to fix which fault is reported first.
TEST(RuntimeTelemetryBatchCheck, Rules) {
  struct Case {
    const char* what;
    std::function<void(RuntimeTelemetryBatch&)> edit;
    const char* failure;
  };
  // Builds a completed outcome without an error. Rows capture this helper by reference, so it must
  // be declared before the table and stay alive while the rows run.
  const auto terminal = [](std::uint64_t duration, std::uint64_t ended) {
    return RuntimeTelemetryTerminal{RuntimeTelemetryTerminalStatus::completed, duration, ended, std::nullopt};
  };
  // A batch needs at least one event or a terminal outcome, and holds at most 32 events and 10,000
  // dropped ones. The outcome may end in the same millisecond the batch started, but not one
  // earlier. Its duration is not compared with that span: 5 is accepted although end minus start
  // is 0. A duration of 86400001 is too long by itself. An outcome's error text may be absent but
  // not empty.
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"trace id", [](auto& b) { b.trace_id = "t"; }, "invalid runtime trace id length"},
      {"trace id characters", [](auto& b) { b.trace_id = "trace 1"; }, "invalid runtime trace id characters"},
      {"invocation id", [](auto& b) { b.invocation_id = "i/1"; }, "invalid runtime invocation id characters"},
      {"project id", [](auto& b) { b.project_id = ""; }, "invalid runtime project id length"},
      {"endpoint", [](auto& b) { b.endpoint = "e"; }, "invalid runtime endpoint length"},
      {"agent id", [](auto& b) { b.agent_id = "a!c"; }, "invalid runtime agent id characters"},
      {"start time", [](auto& b) { b.started_at_ms = 0; }, "runtime telemetry start time is required"},
      {"neither events nor terminal", [](auto& b) { b.events.clear(); },
       "runtime telemetry must include events or a terminal outcome"},
      {"terminal only", [&](auto& b) { b.events.clear(), b.terminal = terminal(5, b.started_at_ms); }, ""},
      {"32 events", [](auto& b) { b.events.resize(32, b.events[0]); }, ""},
      {"33 events", [](auto& b) { b.events.resize(33, b.events[0]); }, "runtime telemetry batch size is out of range"},
      {"10,000 dropped", [](auto& b) { b.dropped_events = 10000; }, ""},
      {"10,001 dropped", [](auto& b) { b.dropped_events = 10001; },
       "runtime telemetry dropped event count is out of range"},
      {"bad event",
       [](auto& b) {
         // The bad event is added behind a valid one, so the check has to go past the first event.
         // Its own message is passed on unchanged.
         b.events.push_back(TraceInvocationStarted{"x", "chat", {}});
       },
       "invalid trace provider key length"},
      {"terminal ends before start", [&](auto& b) { b.terminal = terminal(5, b.started_at_ms - 1); },
       "runtime telemetry terminal timing is out of range"},
      {"terminal too long", [&](auto& b) { b.terminal = terminal(86400001, b.started_at_ms); },
       "runtime telemetry terminal timing is out of range"},
      {"terminal error", [&](auto& b) { b.terminal = terminal(5, b.started_at_ms), b.terminal->error = ""; },
       "invalid runtime telemetry error"},
      {"terminal status not tied to error",
       [&](auto& b) {
         // Unlike a failed stage or delivery, an outcome with status error is accepted without any
         // error text.
         b.terminal = terminal(5, b.started_at_ms);
         b.terminal->status = RuntimeTelemetryTerminalStatus::error;
       },
       ""},
      {"canonical summaries", [](auto& b) { b.root_input_summary = summary_of(R"({"api_key":"k","q":1})"); }, ""},
      {"input summary holding api_key",
       [](auto& b) {
         // Bypasses the bounding step, leaving a plain value under api_key. The flag is already
         // true, so the refusal can only concern the value and not under-reported truncation.
         b.root_input_summary = TraceIoSummary{json::read_json(R"({"api_key":"plain"})").value(), true};
       },
       "trace root input summary is not canonical"},
      {"output summary under-reports",
       [](auto& b) {
         // The redaction marker in a value counts as lost content, so a summary holding it must be
         // flagged as truncated.
         b.root_output_summary = TraceIoSummary{json::read_json(R"({"x":"[REDACTED]"})").value(), false};
       },
       "trace root output summary under-reports truncation"},
      {"input checked before output",
       [](auto& b) {
         // Both summaries are faulty in different ways. The input's truncation fault is reported
         // although the output is not canonical, so the input is checked in full before the output
         // is looked at.
         b.root_input_summary = TraceIoSummary{json::read_json(R"({"x":"[REDACTED]"})").value(), false};
         b.root_output_summary = TraceIoSummary{json::read_json(R"({"token":"t"})").value(), true};
       },
       "trace root input summary under-reports truncation"},
      {"summaries before terminal",
       [&](auto& b) {
         // This duration would be refused by itself, but the summary fault wins, which puts the
         // summary checks before the terminal ones.
         b.terminal = terminal(86400001, b.started_at_ms);
         b.root_output_summary = TraceIoSummary{json::read_json(R"({"token":"t"})").value(), true};
       },
       "trace root output summary is not canonical"},
  };
  for (const auto& c : cases) {
    // Here testing means wexo::telemetry::testing, which name lookup finds before the GoogleTest
    // namespace because this code sits inside wexo::telemetry.
    RuntimeTelemetryBatch batch = testing::valid_runtime_telemetry_batch();
    c.edit(batch);
    EXPECT_EQ(failure(validate_runtime_telemetry_batch(batch)), c.failure) << c.what;
  }
}

// Tests the summary checks on their own, without a batch around them. Either side may be absent,
// and the message names the side at fault.
TEST(RootTraceSummaries, Rules) {
  // An object that itself says it was truncated. The summary's outer flag has to agree with it, so
  // the same value passes with true and fails with false.
  const Json kind_object = json::read_json(R"({"summary":"object","truncated":true})").value();
  // 131,073 bytes of compact JSON: two strings of 65,533 characters in an array.
  const Json too_large = Json::array({Json(std::string(65533, '.')), Json(std::string(65533, ','))});
  struct Case {
    const char* what;
    std::optional<TraceIoSummary> input;
    std::optional<TraceIoSummary> output;
    const char* failure;
  };
  // The flag is checked in one direction: a value showing signs of a cut must be marked truncated,
  // but "plain" marked truncated is accepted. The cut-string row takes the value of a
  // 100000-character string after bounding and pairs it with false, so the cut must be visible in
  // the value itself. The large array is 2 x 65533 characters plus four quotes, a comma and two
  // brackets, 131073 bytes in all, and its size is reported before its form is judged. A present
  // null value is fine.
  const Case cases[] = {
      {"both absent", std::nullopt, std::nullopt, ""},
      {"kind object marked truncated", TraceIoSummary{kind_object, true}, std::nullopt, ""},
      {"kind object marked untruncated", TraceIoSummary{kind_object, false}, std::nullopt,
       "trace root input summary under-reports truncation"},
      {"null value", TraceIoSummary{Json(), false}, std::nullopt, ""},
      {"cut string marked untruncated", std::nullopt,
       TraceIoSummary{bounded_trace_io_summary(Json(std::string(100000, '.'))).value, false},
       "trace root output summary under-reports truncation"},
      {"too large before canonical", TraceIoSummary{too_large, true}, std::nullopt, "root input summary is too large"},
      {"output too large", std::nullopt, TraceIoSummary{too_large, true}, "root output summary is too large"},
      {"truncated flag not compared", TraceIoSummary{Json("plain"), true}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(validate_root_trace_summaries(c.input, c.output)), c.failure) << c.what;
  }
}

// Uploads share the batch limits of 32 events and 10,000 dropped ones, but the messages begin with
// "trace telemetry" instead of "runtime telemetry".
TEST(TraceTelemetryUpload, Rules) {
  const std::vector<TraceTelemetry> one{delivery()};
  const TraceIoSummary summary = summary_of(R"({"a":1})");
  EXPECT_EQ(failure(validate_trace_telemetry_upload({}, 0, std::nullopt, std::nullopt)),
            "trace telemetry batch size is out of range");
  // No events are needed when there is a summary on either side. This call and the next try the
  // output and the input alone, so neither is required in particular.
  EXPECT_EQ(failure(validate_trace_telemetry_upload({}, 0, std::nullopt, summary)), "");
  EXPECT_EQ(failure(validate_trace_telemetry_upload({}, 0, summary, std::nullopt)), "");
  EXPECT_EQ(failure(validate_trace_telemetry_upload(one, 10000, std::nullopt, std::nullopt)), "");
  EXPECT_EQ(failure(validate_trace_telemetry_upload(std::vector<TraceTelemetry>(32, delivery()), 0, {}, {})), "");
  EXPECT_EQ(failure(validate_trace_telemetry_upload(std::vector<TraceTelemetry>(33, delivery()), 0, {}, {})),
            "trace telemetry batch size is out of range");
  EXPECT_EQ(failure(validate_trace_telemetry_upload(one, 10001, std::nullopt, std::nullopt)),
            "trace telemetry dropped event count is out of range");
  // Placed second in the list below, behind a valid delivery, so the refusal shows that later
  // events are checked too.
  TraceDelivery failed = delivery();
  failed.status = TraceDeliveryStatus::failed;
  EXPECT_EQ(failure(validate_trace_telemetry_upload({delivery(), failed}, 0, {}, {})),
            "failed trace delivery requires an error");
  // The flag is true, so the number under secret is what makes this summary fail. The valid event
  // beside it does not excuse the summary from its checks.
  EXPECT_EQ(failure(validate_trace_telemetry_upload(one, 0, std::nullopt,
                                                    TraceIoSummary{json::read_json(R"({"secret":1})").value(), true})),
            "trace root output summary is not canonical");
}

}  // namespace telemetry_validation_test
}  // namespace wexo::telemetry
