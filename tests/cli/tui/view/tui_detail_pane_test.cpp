// The trace inspector's detail pane: each tab's lines for the whole trace and for one observation,
// the stage analysis of the Summary, the pane's frame, title and scrolling, and observation depth.
#include "cli/tui/view/detail_pane.hpp"

#include <gtest/gtest.h>

#include "cli/tui/toolkit/headless_backend.hpp"
#include "cli/tui/view/render.hpp"
#include "tests/cli/tui/view/styled_lines.hpp"

namespace wexo::tui::view {
namespace tui_detail_pane_test {

using cli::FeedbackRecord;
using cli::MonitorDuration;
using wexo::tui::testing::json_of;
using wexo::tui::testing::shown;
using Lines = std::vector<std::string>;
namespace obs = cli::observation_status;
namespace status = cli::invocation_status;
namespace end = cli::invocation_end;

// Exact text is the yardstick here: hand-built invocation records go through detail_pane_lines,
// and the flattened result is compared line by line with the expected strings. The helpers below
// supply the records: a running or finished invocation, its stage observations and its feedback,
// tied together by small predictable ids. Tests of the frame, wrapping and scrolling render onto a
// headless screen instead and read back rows and cells. The current time is this fixed instant,
// passed in as an argument, so elapsed values do not depend on the clock. Many checks pick a line
// by index, so adding or moving a line in a tab shifts them.
const SteadyInstant kNow = SteadyInstant{} + std::chrono::seconds(1000);

// Only the last octet varies, so two ids are equal exactly when their n is equal. The fixed first
// octet keeps even id_of(0) from being all zeros.
Uuid id_of(std::uint8_t n) {
  Uuid::Octets bytes{};
  bytes[0] = 0x5e;
  bytes[15] = n;
  return Uuid(bytes);
}

// 0xff stays clear of the small numbers used for observations, so the trace id cannot be mistaken
// for one of them.
const Uuid kTrace = id_of(0xff);

// Describes an invocation that is still running: no status, end kind or duration is set here.
// seen_at lies 1500 ms before kNow, which is where the running total of 1.5s comes from. The two
// agent ids differ on purpose in value, so a tab that swapped them would fail its test.
InvocationMonitor invocation() {
  InvocationMonitor inv;
  inv.invocation_id = kTrace;
  inv.route_agent_id = "route-agent";
  inv.agent_id = "gateway-agent";
  inv.capability = "chat";
  inv.provider_key = "llama";
  inv.model = "qwen";
  inv.started_at_ms = 1'700'000'000'000;
  inv.seen_at = kNow - std::chrono::milliseconds(1500);
  return inv;
}

// The code doubles as the index into kNames and is not range-checked, so it must be 0 to 11. An id
// of 0 means "derive it from the code": stage(6, ...) gets id_of(7). Two records of the same stage
// therefore need explicit ids to be told apart.
TraceObservation stage(std::uint8_t code, std::uint8_t status, std::uint64_t ms, std::uint8_t id = 0) {
  static const char* const kNames[] = {"Connect", "Queue",    "Load",    "Tokenize",     "Prefill", "First token",
                                       "Decode",  "Validate", "Deliver", "App accepted", "Action",  "Frame"};
  TraceObservation o;
  o.name = kNames[code];
  o.stage = code;
  o.status = status;
  o.duration = MonitorDuration::from_millis(ms);
  o.observation_id = id_of(id == 0 ? static_cast<std::uint8_t>(code + 1) : id);
  o.parent_id = kTrace;
  // An empty object rather than null, which is why an observation without extras prints
  // "Attributes: {}".
  o.attributes = Json::object();
  return o;
}

// Setting the duration fixes the total: it is then printed as given, where a running invocation is
// measured against kNow.
InvocationMonitor finished(std::uint8_t status, std::uint8_t end_kind, std::uint64_t ms) {
  InvocationMonitor inv = invocation();
  inv.status = status;
  inv.end_kind = end_kind;
  inv.duration = MonitorDuration::from_millis(ms);
  return inv;
}

// Observation 20 lies outside the ids 1 to 12 that stage() derives by default, so a record
// attaches to a stage only when a test gives both the same number.
FeedbackRecord feedback(std::uint8_t event, std::uint8_t outcome, std::uint8_t observation = 20) {
  FeedbackRecord record;
  record.event = event;
  record.outcome = outcome;
  record.observation_id = id_of(observation);
  return record;
}

// Flattens the styled lines into plain strings so that a whole tab can be compared at once. In the
// expected values a prefix such as <bold> or <cyan+bold> stands for the style, and a newline
// inside a text shows as ¦. With an empty search most tabs still end in an empty line, the place
// where the search result would go; the Events tab of a whole trace has none.
Lines lines_of(const InvocationMonitor& inv, std::uint8_t tab, const TraceItem& focus = TraceItem::whole_trace(),
               std::string_view search = "", bool no_color = false) {
  return shown(detail_pane_lines(inv, kNow, search, focus, tab, no_color));
}

// Tokenize, stage 3, fails after three passes. Of the 12 stages 4 have a record, and the 8 after
// the failure count as blocked. The stage's own text "boom" goes on the first-error line, while
// the invocation's error has a separate line at the end.
TEST(TuiDetailPane, SummaryOfAFailedStage) {
  InvocationMonitor inv = finished(status::kFailed, end::kProviderFailed, 1200);
  inv.observations = {stage(0, obs::kPassed, 10), stage(1, obs::kPassed, 20), stage(2, obs::kPassed, 300),
                      stage(3, obs::kFailed, 40)};
  inv.observations.back().error = "boom";
  inv.error = "provider said boom";
  EXPECT_EQ(lines_of(inv, detail_tab::kSummary),
            (Lines{"Runtime failed · Application outcome unknown", "Total: 1.2s", "Longest observed: Load 300ms",
                   "Last successful observation: Load", "First error/timeout: Tokenize: boom",
                   "Telemetry: 4 stages reported · 8 blocked after failure", "Error: provider said boom", ""}));
}

// With no observations the stage lines fall back to "unknown" or "none observed", and the
// telemetry line has no blocked part. The runtime label still says passed, since it does not need
// stage records.
TEST(TuiDetailPane, SummaryWithoutObservations) {
  EXPECT_EQ(lines_of(finished(status::kPass, end::kDelivered, 2500), detail_tab::kSummary),
            (Lines{"Runtime passed · Application outcome unknown", "Total: 2.5s", "Longest observed: unknown",
                   "Last successful observation: none observed", "First error/timeout: none observed",
                   "Telemetry: 0 stages reported", "Error: none", ""}));
  // A running invocation counts its total up to now.
  EXPECT_EQ(lines_of(invocation(), detail_tab::kSummary)[0], "Runtime running · Application outcome unknown");
  // kNow minus seen_at is 1000 s minus 998.5 s, hence 1.5s; no duration is set.
  EXPECT_EQ(lines_of(invocation(), detail_tab::kSummary)[1], "Total: 1.5s");
}

// Here the invocation timed out although no stage record says so. The first-error line then names
// the idle timeout itself instead of a stage, and the invocation's own text stays on the Error
// line. Deliver has a passed record, yet the last successful observation is expected to be
// Validate.
TEST(TuiDetailPane, SummaryOfATimeoutAfterEveryStagePassed) {
  InvocationMonitor inv = finished(status::kTimeout, end::kTimedOut, 30'000);
  // Codes 0 to 8 run from Connect to Deliver, leaving out the three application stages. The equal
  // durations also settle ties: among nine stages of 100ms the last one, Deliver, is reported as
  // longest.
  for (std::uint8_t s = 0; s <= 8; ++s) inv.observations.push_back(stage(s, obs::kPassed, 100));
  inv.error = "request timed out";
  EXPECT_EQ(lines_of(inv, detail_tab::kSummary),
            (Lines{"Runtime timed out · Application outcome unknown", "Total: 30s", "Longest observed: Deliver 100ms",
                   "Last successful observation: Validate", "First error/timeout: request idle timeout",
                   "Telemetry: 9 stages reported", "Error: request timed out", ""}));
}

TEST(TuiDetailPane, StageAnalysisLooksAtTheLatestObservationOfEachStage) {
  // Load failed and was retried successfully; Decode has only an unknown record; one stage is reported.
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 900);
  // Both Load records need explicit ids, because the default would give them the same one. The
  // 50ms failure is superseded by the 60ms pass, so it appears neither as an error nor in the
  // count. Decode's unknown record is ignored even for the longest stage, although 800ms exceeds
  // 60ms.
  inv.observations = {stage(2, obs::kFailed, 50, 30), stage(2, obs::kPassed, 60, 31), stage(6, obs::kUnknown, 800)};
  inv.observations.front().error = "first try";
  EXPECT_EQ(lines_of(inv, detail_tab::kSummary),
            (Lines{"Runtime passed · Application outcome unknown", "Total: 900ms", "Longest observed: Load 60ms",
                   "Last successful observation: Load", "First error/timeout: none observed",
                   "Telemetry: 1 stage reported", "Error: none", ""}));
  // A failed stage without an error text shows its label alone; nothing blocked when the later
  // stages all reported.
  inv.observations = {stage(0, obs::kFailed, 5), stage(1, obs::kActive, 5)};
  const Lines lines = lines_of(inv, detail_tab::kSummary);
  // An active stage is not a success, so Queue does not qualify here.
  EXPECT_EQ(lines[3], "Last successful observation: none observed");
  EXPECT_EQ(lines[4], "First error/timeout: Connect");
  // Eleven stages follow Connect and only Queue has a record, so ten are counted as blocked. Being
  // active is enough to count as reported.
  EXPECT_EQ(lines[5], "Telemetry: 2 stages reported · 10 blocked after failure");
}

// The label combines three events: output accepted, action applied and frame presented. A failure
// decides it even while another event is missing; a pass needs an outcome for all three, where
// "not applicable" is good enough but "unknown" is not.
TEST(TuiDetailPane, ApplicationLabelFromTheLatestFeedbackOfEachEvent) {
  namespace ev = cli::feedback_event;
  namespace out = cli::feedback_outcome;
  // The second case differs from the first only by the missing frame record, which is enough to
  // turn passed into unknown. In the fifth, a failed acceptance is followed by a passed one, and
  // the later record replaces the earlier, so order in the vector matters.
  const struct {
    std::vector<FeedbackRecord> records;
    const char* label;
  } cases[] = {
      {{feedback(ev::kOutputAccepted, out::kPass), feedback(ev::kActionApplied, out::kNotApplicable),
        feedback(ev::kFramePresented, out::kPass)},
       "Application passed"},
      {{feedback(ev::kOutputAccepted, out::kPass), feedback(ev::kActionApplied, out::kNotApplicable)},
       "Application outcome unknown"},
      {{feedback(ev::kOutputAccepted, out::kPass), feedback(ev::kActionApplied, out::kUnknown),
        feedback(ev::kFramePresented, out::kPass)},
       "Application outcome unknown"},
      {{feedback(ev::kOutputAccepted, out::kPass), feedback(ev::kActionApplied, out::kFail)}, "Application failed"},
      {{feedback(ev::kOutputAccepted, out::kFail), feedback(ev::kOutputAccepted, out::kPass),
        feedback(ev::kActionApplied, out::kPass), feedback(ev::kFramePresented, out::kPass)},
       "Application passed"},
      {{}, "Application outcome unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(application_label(c.records), c.label) << c.label;
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  // Reuses the passing case to check that the same label reaches the first line of the Summary.
  inv.feedback = cases[0].records;
  EXPECT_EQ(lines_of(inv, detail_tab::kSummary)[0], "Runtime passed · Application passed");
}

// For a transcription the text comes from the output summary and stands above the conversation,
// which is built from the input summary. The system prompt is a separate key in the input but is
// shown as the first message. The output text is not repeated as an assistant message.
TEST(TuiDetailPane, SummaryShowsTranscriptAboveConversation) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  inv.capability = "transcription";
  inv.input_summary = json_of(R"({"system":"listen","messages":[{"role":"user","content":"clip"}]})");
  inv.output_summary = json_of(R"({"text":"hello\nthere"})");
  EXPECT_EQ(
      lines_of(inv, detail_tab::kSummary),
      (Lines{"Runtime passed · Application outcome unknown", "<bold>TRANSCRIPTION", "hello¦there", "",
             "<bold>CONVERSATION", "<magenta+bold>SYSTEM", "<magenta>  listen", "", "<cyan+bold>USER", "<cyan>  clip",
             "Total: 100ms", "Longest observed: unknown", "Last successful observation: none observed",
             "First error/timeout: none observed", "Telemetry: 0 stages reported", "Error: none", ""}));
  // Not a transcription: no transcript; input then output messages, each after an empty line.
  inv.capability = "chat";
  inv.input_summary = json_of(R"({"messages":[{"role":"user","content":"q"}]})");
  inv.output_summary = json_of(R"({"choices":[{"message":{"role":"assistant","content":"a"}}]})");
  // The search term is the model name, which no line of this tab shows. It still matches below, so
  // the search looks at the invocation's data and not just at the visible text.
  const Lines lines = lines_of(inv, detail_tab::kSummary, TraceItem::whole_trace(), "qwen");
  // Skips the label at index 0 and takes the six conversation lines at 1 to 6; the stage analysis
  // after them is covered by other checks.
  EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 7),
            (Lines{"<bold>CONVERSATION", "<cyan+bold>USER", "<cyan>  q", "", "<green+bold>ASSISTANT", "<green>  a"}));
  EXPECT_EQ(lines.back(), "Search: qwen · match");
  EXPECT_EQ(lines_of(inv, detail_tab::kSummary, TraceItem::whole_trace(), "zzz").back(), "Search: zzz · no match");
}

// The capture line has an order of precedence: dropped hides truncated, and truncated hides the
// plain bounded wording. Both flags are set at first to prove the former, then cleared one after
// the other.
TEST(TuiDetailPane, WholeTraceIoTab) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  inv.capture_dropped = true;
  inv.capture_truncated = true;
  EXPECT_EQ(lines_of(inv, detail_tab::kIo), (Lines{"Capture: DROPPED — bounded capture queue was full",
                                                   "<bold>INPUT · NOT CAPTURED", "<bold>OUTPUT · NOT CAPTURED", ""}));
  inv.capture_dropped = false;
  inv.input_summary = json_of(R"({"input":"hi"})");
  // A captured JSON null differs from a summary that was not set: it prints as data with the text
  // "null", where the unset one above reads NOT CAPTURED.
  inv.output_summary = Json();
  EXPECT_EQ(lines_of(inv, detail_tab::kIo, TraceItem::whole_trace(), "hi"),
            (Lines{"Capture: REDACTED + TRUNCATED", "<bold>INPUT · TEXT", "hi", "<bold>OUTPUT · DATA", "null",
                   "Search: hi · match"}));
  inv.capture_truncated = false;
  EXPECT_EQ(lines_of(inv, detail_tab::kIo)[0], "Capture: REDACTED + BOUNDED");
}

// The trace serves as its own root observation, so the same id appears in the first line and twice
// in the correlation. Values not yet measured print as "--", and the parameters are listed by key
// order, max_tokens before temperature, not in the order given.
TEST(TuiDetailPane, WholeTraceMetadataTab) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  inv.model_parameters = json_of(R"({"temperature":0.5,"max_tokens":2})");
  const std::string id = kTrace.to_string();
  EXPECT_EQ(
      lines_of(inv, detail_tab::kMetadata),
      (Lines{"Trace / root observation ID: " + id, "Type: generation", "Name: Agent invocation", "Agent: route-agent",
             "Gateway Agent: gateway-agent", "Capability: chat", "Provider: llama", "Model: qwen",
             R"(Model parameters: {"max_tokens":2,"temperature":0.5})", "Started (Unix ms): 1700000000000", "TTFT: --",
             "Decode rate: --", "I/O capture: bounded/redacted", "Correlation: trace=" + id + " · root=" + id, ""}));
  inv.model_parameters.reset();
  inv.ttft = MonitorDuration::from_millis(250);
  inv.tokens_per_second = 40.0;
  inv.capture_truncated = true;
  // Indexes follow the full list above: 8 is the model parameters, 10 and 11 are the timings, 12
  // is the capture line.
  const Lines lines = lines_of(inv, detail_tab::kMetadata);
  EXPECT_EQ(lines[8], "Model parameters: not reported");
  EXPECT_EQ(lines[10], "TTFT: 250ms");
  EXPECT_EQ(lines[11], "Decode rate: 40.0 t/s");
  EXPECT_EQ(lines[12], "I/O capture: bounded/redacted (truncated)");
  // The truncated flag is still set, so this also shows that dropped takes precedence in the
  // Metadata tab, as it does in the I/O tab.
  inv.capture_dropped = true;
  EXPECT_EQ(lines_of(inv, detail_tab::kMetadata)[12], "I/O capture: dropped (capture queue was full)");
}

// Absent feedback is explained as unknown, so that an empty tab is not read as a failure. The
// records are listed in the order they arrived, not by event, and the path and detail lines appear
// only where a record has them.
TEST(TuiDetailPane, ScoresTabs) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  EXPECT_EQ(lines_of(inv, detail_tab::kScores),
            (Lines{"No application feedback was observed.", "Missing feedback is unknown, never a failure.", ""}));

  FeedbackRecord accepted = feedback(cli::feedback_event::kOutputAccepted, cli::feedback_outcome::kPass, 20);
  accepted.path = "/chat";
  accepted.message = "parsed";
  // The frame record carries observation 21, the other two 20. That number is what the filter for
  // a single observation goes by further down.
  inv.feedback = {accepted, feedback(cli::feedback_event::kFramePresented, cli::feedback_outcome::kNotApplicable, 21),
                  feedback(cli::feedback_event::kActionApplied, cli::feedback_outcome::kUnknown, 20)};
  EXPECT_EQ(lines_of(inv, detail_tab::kScores),
            (Lines{"<bold>OUTPUT ACCEPTED · PASS", "Whether the application accepted and parsed the model output",
                   "Path: /chat", "Detail: parsed", "<bold>FRAME PRESENTED · N/A",
                   "Whether the resulting frame became visible in the application", "<bold>ACTION APPLIED · UNKNOWN",
                   "Whether the requested tool or application action was applied", ""}));

  // One observation's scores: only its own records.
  TraceObservation frame = stage(11, obs::kSkipped, 0, 21);
  // Decode gets the default id 7, which no feedback record names, so it serves as the observation
  // without scores.
  TraceObservation decode = stage(6, obs::kPassed, 10);
  inv.observations = {frame, decode};
  EXPECT_EQ(
      lines_of(inv, detail_tab::kScores, TraceItem::of(frame.observation_id)),
      (Lines{"<bold>FRAME PRESENTED · N/A", "Whether the resulting frame became visible in the application", ""}));
  EXPECT_EQ(lines_of(inv, detail_tab::kScores, TraceItem::of(decode.observation_id)),
            (Lines{"No Score is attached to this observation.", ""}));
  FeedbackRecord failed = feedback(cli::feedback_event::kActionApplied, cli::feedback_outcome::kFail);
  // feedback_lines appends to a text passed in, so the lambda supplies one and flattens it. No
  // empty line follows the two expected ones: the trailing line in the tab does not come from this
  // function.
  EXPECT_EQ(
      [&] {
        toolkit::Text lines;
        feedback_lines(lines, failed);
        return shown(lines);
      }(),
      (Lines{"<bold>ACTION APPLIED · FAIL", "Whether the requested tool or application action was applied"}));
}

// For the whole trace the Events tab is a filtered list, one line per observation; for a single
// observation the search only reports whether it matches and hides nothing.
TEST(TuiDetailPane, EventsTabs) {
  InvocationMonitor inv = finished(status::kFailed, end::kProviderFailed, 3000);
  TraceObservation first = stage(5, obs::kPassed, 120);
  first.request_elapsed = MonitorDuration::from_millis(1500);
  TraceObservation decode = stage(6, obs::kFailed, 2500);
  decode.error = "lost\nconnection";
  decode.attributes = json_of(R"({"source":"agentGateway","outputTokens":3})");
  inv.observations = {first, decode};
  EXPECT_EQ(lines_of(inv, detail_tab::kEvents),
            (Lines{"120ms  First token  pass · request 1.5s", "2.5s  Decode  failed · lost¦connection"}));
  // The search leaves out what does not match, and adds no search line.
  EXPECT_EQ(lines_of(inv, detail_tab::kEvents, TraceItem::whole_trace(), " LOST "),
            (Lines{"2.5s  Decode  failed · lost¦connection"}));
  EXPECT_EQ(lines_of(inv, detail_tab::kEvents, TraceItem::whole_trace(), "nothing"), Lines{});
  // One observation: its line without the search filter and without the request time, then its
  // attributes and the search line.
  EXPECT_EQ(lines_of(inv, detail_tab::kEvents, TraceItem::of(first.observation_id), "decode"),
            (Lines{"120ms  First token  pass", "Attributes: {}", "Search: decode · no match"}));
  EXPECT_EQ(lines_of(inv, detail_tab::kEvents, TraceItem::of(decode.observation_id)),
            (Lines{"2.5s  Decode  failed · lost¦connection",
                   R"(Attributes: {"outputTokens":3,"source":"agentGateway"})", ""}));
}

// Shows one observation through three tabs. Its missing fields are not filled in from the
// invocation: that has model "qwen" and capability "chat", yet both read "not reported" here.
TEST(TuiDetailPane, ObservationSummaryIoAndMetadata) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 3000);
  TraceObservation o = stage(6, obs::kPassed, 2000);
  o.kind = cli::observation_kind::kGeneration;
  o.request_elapsed = MonitorDuration::from_millis(2900);
  o.provider_key = "llama";
  o.model_parameters = json_of(R"({"seed":7})");
  o.input_tokens = 12;
  // Resident has three states: false prints "no", and once the value is reset below it prints
  // "unknown". The token counts are also optional one by one, so 12 input tokens without an output
  // count give "12 / --".
  o.resident = false;
  o.attributes = json_of(R"({"stage":"Decode"})");
  o.output = json_of(R"({"event":"OUTPUT_ACCEPTED","outcome":"pass"})");
  inv.observations = {o};
  // The focus is made from the id, not from the observation, so it stays valid while the record in
  // the vector is edited below.
  const TraceItem focus = TraceItem::of(o.observation_id);
  EXPECT_EQ(lines_of(inv, detail_tab::kSummary, focus, "deco"),
            (Lines{"Observation: Decode", "Type: generation", "Status: pass", "Elapsed: 2.0s", "Request elapsed: 2.9s",
                   "Error: none", "Search: deco · match"}));
  EXPECT_EQ(lines_of(inv, detail_tab::kIo, focus), (Lines{"<bold>INPUT · NOT CAPTURED", "<bold>OUTPUT · DATA",
                                                          "event: OUTPUT_ACCEPTED", "outcome: pass", ""}));
  const std::string trace = kTrace.to_string();
  const std::string id = o.observation_id.to_string();
  EXPECT_EQ(
      lines_of(inv, detail_tab::kMetadata, focus),
      (Lines{"Trace: " + trace, "Observation ID: " + id, "Parent observation ID: " + trace, "Type: generation",
             "Name: Decode", "Provider: llama", "Model: not reported", R"(Model parameters: {"seed":7})",
             "Capability: not reported", "Request elapsed: 2.9s", "Input / output tokens: 12 / --", "Resident: no",
             "Correlation: trace=" + trace + " · observation=" + id, R"(Attributes: {"stage":"Decode"})", ""}));
  // Edits the copy stored in the invocation. Changing o at this point would have no effect, since
  // the vector holds its own copy.
  inv.observations[0].parent_id.reset();
  inv.observations[0].resident.reset();
  inv.observations[0].error = "bad";
  inv.observations[0].status = obs::kFailed;
  inv.observations[0].kind = cli::observation_kind::kEvent;
  const Lines metadata = lines_of(inv, detail_tab::kMetadata, focus);
  EXPECT_EQ(metadata[2], "Parent observation ID: none");
  EXPECT_EQ(metadata[3], "Type: event");
  EXPECT_EQ(metadata[11], "Resident: unknown");
  const Lines summary = lines_of(inv, detail_tab::kSummary, focus);
  EXPECT_EQ(summary[2], "Status: failed");
  EXPECT_EQ(summary[5], "Error: bad");
}

// A focused observation can be gone from the trace by the time the pane is drawn. The lines then
// say so in place of the tab's content, and the title falls back to the word "Observation" because
// there is no name to show.
TEST(TuiDetailPane, VanishedObservationAndTitles) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  inv.observations = {stage(6, obs::kPassed, 10)};
  const Uuid gone = id_of(0x77);
  // Relies on tab codes running from 0 up to kEvents. A tab with a higher code would not be
  // covered until this bound is raised.
  for (std::uint8_t tab = 0; tab <= detail_tab::kEvents; ++tab) {
    EXPECT_EQ(lines_of(inv, tab, TraceItem::of(gone)),
              (Lines{"Observation " + gone.to_string() + " is no longer in this Trace", ""}));
  }
  // The search line prints the term as typed, with its spaces, hence the double spaces around q.
  EXPECT_EQ(lines_of(inv, detail_tab::kIo, TraceItem::of(gone), " q "),
            (Lines{"Observation " + gone.to_string() + " is no longer in this Trace", "Search:  q  · no match"}));

  EXPECT_EQ(detail_pane_title(inv, TraceItem::whole_trace(), detail_tab::kSummary), " Summary · Trace ");
  EXPECT_EQ(detail_pane_title(inv, TraceItem::whole_trace(), detail_tab::kIo), " I/O · Trace ");
  EXPECT_EQ(detail_pane_title(inv, TraceItem::of(inv.observations[0].observation_id), detail_tab::kMetadata),
            " Metadata · Decode ");
  EXPECT_EQ(detail_pane_title(inv, TraceItem::of(gone), detail_tab::kScores), " Scores · Observation ");
  EXPECT_EQ(detail_pane_title(inv, TraceItem::of(gone), detail_tab::kEvents), " Events · Observation ");
}

// Draws the whole trace with an empty search. At the default 40 by 8 the border leaves 38 columns
// and 6 rows for text. The expectation on draw does not stop the test, so a screen is returned
// even if drawing fails. The buffer is returned by value and outlives the local backend.
toolkit::Buffer draw_pane(const InvocationMonitor& inv, std::uint16_t scroll, std::uint8_t tab,
                          std::uint16_t width = 40, std::uint16_t height = 8) {
  toolkit::HeadlessBackend backend({width, height});
  toolkit::Terminal terminal(backend);
  EXPECT_TRUE(terminal.draw([&](toolkit::Frame& frame) {
    render_detail_pane(frame, frame.area(), inv, kNow, "", scroll, TraceItem::whole_trace(), tab, false);
  }));
  return backend.screen();
}

// The prompt line breaks at a word: up to "wrap" it takes 36 of the 38 columns, and " at" would
// need 39. It thus fills two rows and pushes the OUTPUT heading down to row 5.
TEST(TuiDetailPane, PaneFrameWrapsAndScrolls) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  inv.input_summary = json_of(R"({"input":{"prompt":"a long prompt that must wrap at the edge"}})");
  const toolkit::Buffer top = draw_pane(inv, 0, detail_tab::kIo);
  EXPECT_EQ(top.row_text(0), "┌ I/O · Trace ─────────────────────────┐");
  EXPECT_EQ(top.row_text(1), "│Capture: REDACTED + BOUNDED           │");
  EXPECT_EQ(top.row_text(2), "│INPUT · TEXT                          │");
  EXPECT_EQ(top.row_text(3), "│prompt: a long prompt that must wrap  │");
  EXPECT_EQ(top.row_text(4), "│at the edge                           │");
  EXPECT_EQ(top.row_text(5), "│OUTPUT · NOT CAPTURED                 │");
  EXPECT_EQ(top.row_text(7), "└──────────────────────────────────────┘");
  // Cells are addressed by column, then row. Column 0 is the border, so this is the first letter
  // of the INPUT heading.
  EXPECT_TRUE(top.cell(1, 2)->style.bold);

  // Scrolling counts wrapped rows, not source lines. Three rows down is the second half of the
  // prompt; skipping three source lines would have put the OUTPUT heading on top.
  const toolkit::Buffer scrolled = draw_pane(inv, 3, detail_tab::kIo);
  EXPECT_EQ(scrolled.row_text(1), "│at the edge                           │");

  // Past the last line: an empty box.
  const toolkit::Buffer past = draw_pane(inv, 60'000, detail_tab::kIo);
  EXPECT_EQ(past.row_text(0), "┌ I/O · Trace ─────────────────────────┐");
  for (std::uint16_t y = 1; y < 7; ++y) EXPECT_EQ(past.row_text(y), "│" + std::string(38, ' ') + "│") << y;
  EXPECT_EQ(past.row_text(7), "└──────────────────────────────────────┘");
}

// The two-space indent plus 36 letters fill the 38 columns exactly, so the break falls right
// before the three spaces. They must move to the next row with "tail" instead of being swallowed
// by the wrap.
TEST(TuiDetailPane, PaneKeepsLeadingSpacesWhenWrapping) {
  InvocationMonitor inv = finished(status::kPass, end::kDelivered, 100);
  inv.input_summary = json_of(R"({"messages":[{"role":"user","content":")" + std::string(36, 'x') + R"(   tail"}]})");
  const toolkit::Buffer pane = draw_pane(inv, 0, detail_tab::kIo);
  EXPECT_EQ(pane.row_text(3), "│USER                                  │");
  EXPECT_EQ(pane.row_text(4), "│  " + std::string(36, 'x') + "│");
  EXPECT_EQ(pane.row_text(5), "│   tail                               │");
  // Column 4 on row 5 is the "t" of "tail", after the border and three spaces. A wrapped row has
  // to keep the colour of the message it continues.
  EXPECT_EQ(pane.cell(4, 5)->style, toolkit::Style::colored(toolkit::Color::Cyan));
}

// Depth is 1 for an observation directly under the trace and grows by one for each parent found
// among the invocation's observations. A parent id that is not found there, or no parent at all,
// ends the count, so the orphan and the parentless stage are also at depth 1.
TEST(TuiDetailPane, ObservationDepth) {
  InvocationMonitor inv = invocation();
  TraceObservation root_child = stage(0, obs::kPassed, 1, 1);
  TraceObservation child = stage(1, obs::kPassed, 1, 2);
  child.parent_id = root_child.observation_id;
  TraceObservation grandchild = stage(2, obs::kPassed, 1, 3);
  grandchild.parent_id = child.observation_id;
  TraceObservation orphan = stage(3, obs::kPassed, 1, 4);
  orphan.parent_id = id_of(0x99);
  TraceObservation no_parent = stage(4, obs::kPassed, 1, 5);
  no_parent.parent_id.reset();
  inv.observations = {root_child, child, grandchild, orphan, no_parent};
  EXPECT_EQ(observation_depth(inv, root_child), 1u);
  EXPECT_EQ(observation_depth(inv, child), 2u);
  EXPECT_EQ(observation_depth(inv, grandchild), 3u);
  EXPECT_EQ(observation_depth(inv, orphan), 1u);
  EXPECT_EQ(observation_depth(inv, no_parent), 1u);

  // Parent ids in a cycle, and an observation that is its own parent: finite, at most the count.
  TraceObservation a = stage(0, obs::kPassed, 1, 10);
  TraceObservation b = stage(1, obs::kPassed, 1, 11);
  TraceObservation c = stage(2, obs::kPassed, 1, 12);
  // Closes the ring a to c to b to a, so following the parents never reaches the trace. Without a
  // bound the walk would not end.
  a.parent_id = c.observation_id;
  b.parent_id = a.observation_id;
  c.parent_id = b.observation_id;
  TraceObservation self = stage(3, obs::kPassed, 1, 13);
  self.parent_id = self.observation_id;
  InvocationMonitor cyclic = invocation();
  cyclic.observations = {a, b, c};
  // Only the range is checked, 1 up to the three observations present, so the exact depth inside a
  // ring is left open.
  for (const TraceObservation& o : cyclic.observations) {
    const std::size_t depth = observation_depth(cyclic, o);
    EXPECT_GE(depth, 1u);
    EXPECT_LE(depth, 3u);
  }
  InvocationMonitor alone = invocation();
  // With a single observation the upper bound is 1, so here the result is exact.
  alone.observations = {self};
  EXPECT_EQ(observation_depth(alone, self), 1u);
}

}  // namespace tui_detail_pane_test
}  // namespace wexo::tui::view
