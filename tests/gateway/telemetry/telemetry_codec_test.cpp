// JSON form of the telemetry records: defaults, null handling, array forms, enumerations, tags.
#include "gateway/telemetry/telemetry_codec.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include "tests/gateway/telemetry/telemetry_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wexo::telemetry {
namespace telemetry_codec_test {

using testing::parsed;

// Checks how telemetry batches, trace events, application feedback and summaries are read from
// JSON and written back. A text goes through parsed to a Json value and then to a decoder, and
// accepted records often go back through the matching encoder so that the exact text can be
// compared. Member order in the output is therefore part of what is tested. The batch helpers
// supply the required members, so a test states just the members it is about. The shared UUID is
// in lowercase hyphenated form, the form the encoders write, so it can be pasted into both input
// and expected text.
constexpr std::string_view kId = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21";

// Returns an object that is still open: the seven members a batch can't do without and no closing
// brace. Callers append more members, each starting with a comma, and then the brace.
std::string batch_head() {
  return R"({"deploymentId":")" + std::string(kId) +
         R"(","traceId":"trace-1","invocationId":"inv-1","projectId":"app-1","endpoint":"chat","agentId":"agent-1","startedAtMs":1700000000000)";
}

// A batch object with `tail` (", ..." members or "") added.
std::string batch_text(std::string_view tail) { return batch_head() + std::string(tail) + "}"; }

// A tail that breaks the JSON syntax is reported by parsed as a failed expectation, while a tail
// that is valid JSON but not a valid batch comes back as the decoder's error. Rejection tests
// therefore need tails that still parse.
Result<RuntimeTelemetryBatch, json::JsonError> batch(std::string_view tail) {
  return decode_runtime_telemetry_batch(parsed(batch_text(tail)));
}

TEST(RuntimeTelemetryBatchJson, DefaultsAndWrittenForm) {
  auto minimal = batch("");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().detail();
  // An omitted list becomes empty and an omitted count becomes zero, while the four optional
  // members below stay unset. The encoder keeps that difference: it writes the first two even at
  // their defaults and leaves the others out.
  EXPECT_TRUE(minimal->events.empty());
  EXPECT_EQ(minimal->dropped_events, 0u);
  EXPECT_FALSE(minimal->root_input_summary || minimal->root_output_summary || minimal->host_metrics ||
               minimal->terminal);
  // Members 1 to 9 always, sorted by name; absent optional members left out.
  EXPECT_EQ(
      json::write_json(encode_runtime_telemetry_batch(*minimal)),
      R"({"agentId":"agent-1","deploymentId":")" + std::string(kId) +
          R"(","droppedEvents":0,"endpoint":"chat","events":[],"invocationId":"inv-1","projectId":"app-1","startedAtMs":1700000000000,"traceId":"trace-1"})");

  // This tail ends with the batch's own closing brace, so it is joined to batch_head and not
  // passed through batch, which would add a second one. Batch members are camelCase, but the
  // members inside an event, such as provider_key, are snake_case.
  const std::string full_tail =
      R"(,"events":[{"type":"invocationStarted","provider_key":"openai","capability":"chat"}],"droppedEvents":3,)"
      R"("rootInputSummary":{"value":null,"truncated":false},"rootOutputSummary":{"value":[1],"truncated":true},)"
      R"("hostMetrics":{"processRssBytes":10},"terminal":{"status":"cancelled","durationMs":5,"endedAtMs":1700000000005}})";
  auto full = decode_runtime_telemetry_batch(parsed(batch_head() + full_tail));
  ASSERT_TRUE(full.has_value()) << full.error().detail();
  EXPECT_EQ(full->dropped_events, 3u);
  ASSERT_TRUE(full->root_input_summary.has_value());
  // A summary whose value is JSON null is still a present summary, unlike a rootInputSummary that
  // is itself null or absent.
  EXPECT_TRUE(full->root_input_summary->value.is_null());
  EXPECT_EQ(full->host_metrics->process_rss_bytes, 10u);
  EXPECT_EQ(full->terminal->status, RuntimeTelemetryTerminalStatus::cancelled);
  // Round trip through the written form.
  auto again = decode_runtime_telemetry_batch(encode_runtime_telemetry_batch(*full));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *full);
  // The input gave just processRssBytes, so the unset total is left out of the written object and
  // not written as null.
  EXPECT_EQ(json::write_json(encode_runtime_telemetry_batch(*full).at("hostMetrics")), R"({"processRssBytes":10})");
}

// Being optional and having a default are different things here. Members without a value when
// absent accept null, while events and droppedEvents may be omitted but refuse null.
TEST(RuntimeTelemetryBatchJson, NullAndRange) {
  struct Case {
    const char* tail;
    bool accepted;
  };
  // The count must fit an unsigned 32-bit integer: 4294967295 is the largest and is accepted,
  // 4294967296 and -1 are refused. An unknown member is refused at the top level and also inside
  // hostMetrics and a summary, so a new field has to be known to the decoder before a sender may
  // use it. An empty hostMetrics object is accepted because both of its members are optional.
  const Case cases[] = {
      {R"(,"rootInputSummary":null,"hostMetrics":null,"terminal":null)", true},
      {R"(,"events":null)", false},
      {R"(,"droppedEvents":null)", false},
      {R"(,"droppedEvents":4294967295)", true},
      {R"(,"droppedEvents":4294967296)", false},
      {R"(,"droppedEvents":-1)", false},
      {R"(,"startedAtMs":null)", false},
      {R"(,"note":1)", false},
      {R"(,"hostMetrics":{})", true},
      {R"(,"hostMetrics":{"note":1})", false},
      {R"(,"rootInputSummary":{"truncated":false})", false},
      {R"(,"rootInputSummary":{"value":1,"truncated":null})", false},
      {R"(,"rootInputSummary":{"value":1,"truncated":false,"x":1})", false},
  };
  for (const auto& c : cases) {
    // A later "startedAtMs" replaces the first one, as a value read from text keeps the last.
    EXPECT_EQ(batch(c.tail).has_value(), c.accepted) << c.tail;
  }
  // The exact text is fixed, including the member name in front and the offending number in
  // backticks, so rewording the decoder's error breaks this check.
  auto too_wide = batch(R"(,"droppedEvents":4294967296)");
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().detail(), "droppedEvents: invalid value: integer `4294967296`, expected u32");
}

// A batch may also be an array whose positions follow the order deploymentId, traceId,
// invocationId, projectId, endpoint, agentId, startedAtMs, events, droppedEvents, the two root
// summaries, hostMetrics, terminal. Reordering the fields would change the meaning of such arrays.
TEST(RuntimeTelemetryBatchJson, ArrayForms) {
  // The bracket is left open so that the same seven elements serve as the shortest accepted form
  // and as the start of the full one.
  const std::string seven = R"([")" + std::string(kId) + R"(","t-1","i-1","p-1","e-1","a-1",5)";
  auto short_form = decode_runtime_telemetry_batch(parsed(seven + "]"));
  ASSERT_TRUE(short_form.has_value()) << short_form.error().detail();
  EXPECT_EQ(short_form->started_at_ms, 5u);
  EXPECT_TRUE(short_form->events.empty());
  EXPECT_FALSE(short_form->terminal.has_value());
  // Six elements stop before startedAtMs, which has no default, so the array is refused. Trailing
  // positions may be missing from the eighth on.
  EXPECT_FALSE(decode_runtime_telemetry_batch(parsed(R"([")" + std::string(kId) + R"(","t","i","p","e","a"])")));
  // Nested records use arrays too. In [1,2] the total is the second number, and in
  // ["completed",1,6,null] the numbers are duration 1 and end time 6, followed by an absent error.
  const std::string thirteen = seven + R"(,[],2,null,null,[1,2],["completed",1,6,null]])";
  auto full = decode_runtime_telemetry_batch(parsed(thirteen));
  ASSERT_TRUE(full.has_value()) << full.error().detail();
  EXPECT_EQ(full->dropped_events, 2u);
  EXPECT_EQ(full->host_metrics->total_memory_bytes, 2u);
  EXPECT_EQ(full->terminal->ended_at_ms, 6u);
  // Drops the final bracket and adds a fourteenth element, showing that surplus elements are
  // refused and not ignored.
  EXPECT_FALSE(decode_runtime_telemetry_batch(parsed(thirteen.substr(0, thirteen.size() - 1) + ",1]")));

  struct Metrics {
    const char* text;
    bool accepted;
    std::optional<std::uint64_t> rss;
    std::optional<std::uint64_t> total;
  };
  // Elements fill the fields from the left, so null is needed to skip one: [null,2048] leaves the
  // first unset and sets the total. Two is the most that fits.
  const Metrics metrics[] = {
      {"[]", true, std::nullopt, std::nullopt},
      {"[1024]", true, 1024, std::nullopt},
      {"[null,2048]", true, std::nullopt, 2048},
      {"[1,2,3]", false, {}, {}},
      {R"({"totalMemoryBytes":7})", true, std::nullopt, 7},
      {R"("x")", false, {}, {}},
  };
  for (const auto& m : metrics) {
    auto decoded = batch(std::string(R"(,"hostMetrics":)") + m.text);
    ASSERT_EQ(decoded.has_value(), m.accepted) << m.text;
    // Rows that were rejected as expected hold no batch, so the reads below must not run for them.
    if (!decoded) continue;
    EXPECT_EQ(decoded->host_metrics->process_rss_bytes, m.rss) << m.text;
    EXPECT_EQ(decoded->host_metrics->total_memory_bytes, m.total) << m.text;
  }
  // Metrics that are present but empty are written as an empty object, which keeps them distinct
  // from absent metrics.
  EXPECT_EQ(json::write_json(encode_runtime_telemetry_batch(*batch(R"(,"hostMetrics":[])")).at("hostMetrics")), "{}");
}

// A status is either its name as a string or an object with that name as its single member and
// null as the value. Names are case-sensitive, and "failed", valid for a delivery, is not a
// terminal status.
TEST(RuntimeTelemetryBatchJson, EnumerationForms) {
  struct Case {
    const char* status;
    bool accepted;
  };
  const Case cases[] = {
      {R"("completed")", true},
      {R"({"completed":null})", true},
      {R"("error")", true},
      {R"("Completed")", false},
      {R"({"completed":1})", false},
      {R"({"completed":null,"failed":null})", false},
      {R"({})", false},
      {"1", false},
      {R"("failed")", false},
  };
  for (const auto& c : cases) {
    auto decoded = batch(std::string(R"(,"terminal":{"status":)") + c.status + R"(,"durationMs":1,"endedAtMs":2})");
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.status;
    // Selects the two accepted spellings of completed. The accepted "error" row must skip the
    // comparison, which would fail for it.
    if (decoded && std::string_view(c.status).find("completed") != std::string_view::npos) {
      EXPECT_EQ(decoded->terminal->status, RuntimeTelemetryTerminalStatus::completed);
    }
  }
}

TEST(TraceTelemetryJson, Variants) {
  const std::string id(kId);
  const std::string stage = R"({"type":"providerStage","observation_id":")" + id +
                            R"(","stage":"firstToken","status":"completed","start_offset_ms":1,"end_offset_ms":3,)"
                            R"("elapsed_ms":2,"input_tokens":7,"resident":true})";
  auto decoded = decode_trace_telemetry(parsed(stage));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().detail();
  // std::get throws when another alternative is held, so this line also checks that the type tag
  // chose the right record.
  const auto& s = std::get<TraceProviderStage>(*decoded);
  EXPECT_EQ(s.stage, ProviderStage::first_token);
  EXPECT_EQ(s.input_tokens, 7u);
  EXPECT_FALSE(s.output_tokens.has_value());
  // The tag takes its sorted place among the members, here last, and the missing output_tokens is
  // not written.
  EXPECT_EQ(
      json::write_json(encode_trace_telemetry(*decoded)),
      R"({"elapsed_ms":2,"end_offset_ms":3,"input_tokens":7,"observation_id":")" + id +
          R"(","resident":true,"stage":"firstToken","start_offset_ms":1,"status":"completed","type":"providerStage"})");

  // Array form: the tag, then the variant's fields in order.
  auto delivered = decode_trace_telemetry(parsed(R"(["delivery",")" + id + R"(","failed",1,2,1,"gone"])"));
  ASSERT_TRUE(delivered.has_value()) << delivered.error().detail();
  EXPECT_EQ(std::get<TraceDelivery>(*delivered).error, "gone");
  auto started = decode_trace_telemetry(parsed(R"(["invocationStarted","openai","chat",null])"));
  ASSERT_TRUE(started.has_value()) << started.error().detail();
  EXPECT_FALSE(std::get<TraceInvocationStarted>(*started).model.has_value());

  // Each text breaks one rule of the tagged form, from the tag's spelling to the UUID. A bare tag
  // name is refused too, since the variant's required fields would be missing.
  for (
      const char* bad : {
          R"({"provider_key":"openai","capability":"chat"})",                             // no tag
          R"({"type":"InvocationStarted","provider_key":"openai","capability":"chat"})",  // case
          R"({"type":"invocationStarted","providerKey":"openai","capability":"chat"})",   // camelCase member
          R"({"type":"invocationStarted","provider_key":"openai","capability":"chat","x":1})",
          R"({"type":"delivery","observation_id":"nope","status":"delivered","start_offset_ms":1,"end_offset_ms":2,"elapsed_ms":1})",
          R"("invocationStarted")",
          R"([])",
          "null",
      }) {
    EXPECT_FALSE(decode_trace_telemetry(parsed(bad)).has_value()) << bad;
  }
}

// Uppercase, unhyphenated and braced UUIDs are all read, and each is written back in the one
// lowercase hyphenated form, so the input spelling does not survive a round trip.
TEST(TraceTelemetryJson, UuidForms) {
  for (const char* form : {"8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21", "8f14e45fceea467fa4b23b7e0a5c9d21",
                           "{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}"}) {
    auto decoded = decode_trace_telemetry(
        parsed(std::string(R"({"type":"delivery","observation_id":")") + form +
               R"(","status":"delivered","start_offset_ms":1,"end_offset_ms":2,"elapsed_ms":1})"));
    ASSERT_TRUE(decoded.has_value()) << form;
    EXPECT_EQ(encode_trace_telemetry(*decoded).at("observation_id"), Json(std::string(kId))) << form;
  }
}

TEST(ApplicationFeedbackJson, Form) {
  const std::string id(kId);
  const std::string text =
      R"({"requestId":")" + id + R"(","observationId":")" + id +
      R"(","startOffsetMs":1,"endOffsetMs":2,"feedback":{"event":"FRAME_PRESENTED","outcome":"notApplicable","path":"$.a"}})";
  auto decoded = decode_application_feedback(parsed(text));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().detail();
  EXPECT_EQ(decoded->feedback.event, ApplicationFeedbackEvent::frame_presented);
  EXPECT_EQ(decoded->feedback.outcome, ApplicationFeedbackOutcome::not_applicable);
  EXPECT_FALSE(decoded->feedback.message.has_value());
  EXPECT_EQ(
      json::write_json(encode_application_feedback(*decoded)),
      R"({"endOffsetMs":2,"feedback":{"event":"FRAME_PRESENTED","outcome":"notApplicable","path":"$.a"},"observationId":")" +
          id + R"(","requestId":")" + id + R"(","startOffsetMs":1})");
  // Each entry is a whole replacement member. The part before the colon, quotes included, locates
  // the member in a fresh copy of the good text, and the replacement runs up to the next comma or
  // closing brace. This works because neither original value contains those characters.
  for (const char* bad : {R"("event":"frame_presented")", R"("outcome":"NotApplicable")"}) {
    std::string edited = text;
    const std::string_view key = std::string_view(bad).substr(0, std::string_view(bad).find(':'));
    const std::size_t at = edited.find(key);
    edited.replace(at, edited.find_first_of(",}", at) - at, bad);
    EXPECT_FALSE(decode_application_feedback(parsed(edited)).has_value()) << edited;
  }
  EXPECT_FALSE(decode_application_feedback(parsed(R"({"requestId":")" + id + R"("})")).has_value());
}

TEST(TraceIoSummaryJson, ValueMayBeNullButNotMissing) {
  auto decoded = decode_trace_io_summary(parsed(R"({"value":null,"truncated":true})"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->value.is_null());
  EXPECT_EQ(json::write_json(encode_trace_io_summary(*decoded)), R"({"truncated":true,"value":null})");
  auto missing = decode_trace_io_summary(parsed(R"({"truncated":true})"));
  ASSERT_FALSE(missing.has_value());
  // Compares the bare message, where the range test above compares detail(), which there carries
  // the member name in front.
  EXPECT_EQ(missing.error().message, "missing field `value`");
}

}  // namespace telemetry_codec_test
}  // namespace wexo::telemetry
