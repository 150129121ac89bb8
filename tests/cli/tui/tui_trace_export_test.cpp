// The Trace export: the document built from one invocation of the monitor, and the file that holds
// it in the temporary folder, a folder other users share.
#include "cli/tui/trace_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>

#include "common/json/reader.hpp"
#include "common/platform/env.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::tui {
namespace tui_trace_export_test {

namespace fs = std::filesystem;
using cli::InvocationMonitor;
using cli::MonitorDuration;
using cli::SteadyInstant;
using cli::TraceObservation;

// The id shows up in two spellings: with dashes inside kExpected, and as 32 plain hex digits in
// the file names that name() builds. Both are written out by hand, so a new value here has to be
// carried over to each of them.
const Uuid kInvocation = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();
const Uuid kObservation = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kParent = Uuid::parse("22222222-2222-4222-8222-222222222222").value();

// Instants are offsets from the clock's epoch, so the tests choose both the start and the export
// time and no real clock enters the expected numbers.
SteadyInstant at(int ms) { return SteadyInstant{} + std::chrono::milliseconds(ms); }

Json json_of(std::string_view text) { return json::read_json(text).value(); }

// Fills the fields that kExpected prints, with different values for the two agent ids:
// route_agent_id must come out as trace.agentId and agent_id as trace.sourceAgentId. Swapping them
// in the exporter would therefore fail the comparison.
InvocationMonitor finished_invocation() {
  InvocationMonitor inv;
  inv.invocation_id = kInvocation;
  inv.route_agent_id = "route-a";
  inv.agent_id = "agent-a";
  inv.capability = "chat";
  inv.provider_key = "llama";
  inv.model = "mod\xc3\xa8le";
  inv.error = "boom";
  inv.started_at_ms = 1700000000000;
  inv.seen_at = at(0);
  // The value is 1500.999999 ms, so rounding to the nearest would print 1501. The recorded
  // duration also has to win over the clock: the export is taken at 5000 ms with seen_at at 0, yet
  // elapsedMs stays 1500.
  inv.duration = MonitorDuration{1, 500'999'999};  // rounded down to 1500 ms
  inv.ttft = MonitorDuration{0, 250'000'000};
  inv.tokens_per_second = 12.5;
  inv.model_parameters = json_of(R"({"temperature":0.5})");
  inv.input_summary = json_of(R"({"messages":[{"role":"user","content":"h\u00e9llo\n"}]})");
  inv.output_summary = json_of(R"("ok")");
  inv.capture_truncated = true;
  inv.status = cli::invocation_status::kPass;
  inv.end_kind = cli::invocation_end::kDelivered;

  TraceObservation o;
  o.observation_id = kObservation;
  o.parent_id = kParent;
  o.name = "Decode";
  o.kind = cli::observation_kind::kSpan;
  o.stage = cli::trace_stage::kDecode;
  o.status = cli::observation_status::kPassed;
  o.duration = MonitorDuration::from_millis(40);
  o.start_offset = MonitorDuration::from_millis(10);
  o.end_offset = MonitorDuration::from_millis(50);
  o.attributes = Json::object();
  o.model = "m";
  o.capability = "chat";
  o.resident = true;
  // The output count stays unset, so usage must still list outputTokens, as null, instead of
  // dropping the key.
  o.input_tokens = 3;
  inv.observations.push_back(o);

  // Event and outcome are not set here; the expected text shows the record's defaults as
  // outputAccepted and pass.
  cli::FeedbackRecord score;
  score.observation_id = kObservation;
  score.path = "$.x";
  inv.feedback.push_back(score);
  return inv;
}

// Has no duration, end kind or status set, which the export reads as still running. Elapsed time
// is then the export instant minus seen_at: at(1250) gives 250 ms.
InvocationMonitor running_invocation() {
  InvocationMonitor inv;
  inv.invocation_id = kInvocation;
  inv.seen_at = at(1000);
  return inv;
}

// Binary mode keeps the bytes as stored, which the line feed checks rely on. A path that cannot be
// opened gives an empty string, not a test failure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The raw literal is closed and reopened around é and è so that their bytes are spelled as
// escapes; adjacent literals join without anything between them, so the source indentation there
// does not count. The text starts right after the opening parenthesis, and the line break before
// the closing one is the single line feed that ends the file.
const std::string kExpected = R"({
  "observations": [
    {
      "attributes": {},
      "capability": "chat",
      "elapsedMs": 40,
      "endOffsetMs": 50,
      "error": null,
      "id": "11111111-1111-4111-8111-111111111111",
      "input": null,
      "model": "m",
      "modelParameters": null,
      "name": "Decode",
      "output": null,
      "parentObservationId": "22222222-2222-4222-8222-222222222222",
      "provider": null,
      "requestElapsedMs": null,
      "resident": true,
      "stage": "Decode",
      "startOffsetMs": 10,
      "status": "passed",
      "type": "span",
      "usage": {
        "inputTokens": 3,
        "outputTokens": null
      }
    }
  ],
  "redaction": {
    "credentials": "removed",
    "request": "bounded redacted summary",
    "response": "bounded redacted summary",
    "truncated": true
  },
  "scores": [
    {
      "event": "outputAccepted",
      "message": null,
      "observationId": "11111111-1111-4111-8111-111111111111",
      "outcome": "pass",
      "path": "$.x"
    }
  ],
  "trace": {
    "agentId": "route-a",
    "capability": "chat",
    "correlation": {
      "rootObservationId": "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21",
      "traceId": "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21"
    },
    "elapsedMs": 1500,
    "error": "boom",
    "id": "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21",
    "input": {
      "messages": [
        {
          "content": "h)"
                              "\xc3\xa9"
                              R"(llo\n",
          "role": "user"
        }
      ]
    },
    "model": "mod)"
                              "\xc3\xa8"
                              R"(le",
    "modelParameters": {
      "temperature": 0.5
    },
    "name": "Agent invocation",
    "output": "ok",
    "parentObservationId": null,
    "provider": "llama",
    "result": "passed",
    "rootObservationId": "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21",
    "sourceAgentId": "agent-a",
    "startedUnixMs": 1700000000000,
    "terminal": "delivered",
    "tokensPerSecond": 12.5,
    "ttftMs": 250,
    "type": "generation"
  }
}
)";

// gtest builds a new fixture for each test, so the attempt numbers start at 0 again although all
// tests use the same invocation id.
class TuiTraceExport : public ::testing::Test {
 protected:
  Result<std::string, std::string> write(const Json& document) {
    return write_trace_export_file(kInvocation, document, dir.path());
  }
  // Gives the expected path for an attempt, counted from 0: name(2) ends in "-2.json".
  fs::path name(int attempt) const {
    return dir.path() / ("wexo-trace-8f14e45fceea467fa4b23b7e0a5c9d21-" + std::to_string(attempt) + ".json");
  }
  wexo::testing::TempDir dir;
};

TEST_F(TuiTraceExport, DocumentIsIndentedSortedUtf8AndEndsInOneLineFeed) {
  const auto path = write(build_trace_export(finished_invocation(), at(5000)));
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(read_file(path.value()), kExpected);
}

TEST_F(TuiTraceExport, EmptyListsRunningAndDroppedCapture) {
  InvocationMonitor inv = running_invocation();
  inv.capture_dropped = true;
  const std::string first = read_file(write(build_trace_export(inv, at(1250))).value());
  // The same monitor is exported at two instants, so only the clock moves the elapsed time: 1250 -
  // 1000 = 250 and 4000 - 1000 = 3000.
  const std::string second = read_file(write(build_trace_export(inv, at(4000))).value());
  // The leading line feed and two blanks tie the first two texts to the top level of the document,
  // and show that an empty list stays on one line.
  for (const char* expected :
       {"\n  \"observations\": [],\n", "\n  \"scores\": [],\n", "\"result\": \"running\",", "\"terminal\": null,",
        "\"request\": \"capture dropped\",", "\"response\": \"capture dropped\",", "\"error\": null,",
        "\"input\": null,", "\"tokensPerSecond\": null,", "\"ttftMs\": null,"}) {
    EXPECT_NE(first.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(first.find("\"elapsedMs\": 250,"), std::string::npos);
  EXPECT_NE(second.find("\"elapsedMs\": 3000,"), std::string::npos);
  // An export taken before the start was seen does not count below zero.
  EXPECT_EQ(build_trace_export(inv, at(0))["trace"]["elapsedMs"], 0u);
}

TEST_F(TuiTraceExport, ObservationKindsStagesAndLabels) {
  InvocationMonitor inv = running_invocation();
  TraceObservation event;
  event.kind = cli::observation_kind::kEvent;
  event.stage = cli::trace_stage::kNoStage;
  event.status = cli::observation_status::kUnknown;
  inv.observations.push_back(event);
  TraceObservation generation;
  generation.kind = cli::observation_kind::kGeneration;
  generation.stage = cli::trace_stage::kAppAccepted;
  generation.status = cli::observation_status::kActive;
  inv.observations.push_back(generation);
  // End kind and status are separate fields with different spellings in the export: trace.terminal
  // reads timedOut, trace.result reads timeout.
  inv.end_kind = cli::invocation_end::kTimedOut;
  inv.status = cli::invocation_status::kTimeout;
  // JSON has no way to write infinity, so the exporter has to turn the rate into null.
  inv.tokens_per_second = std::numeric_limits<double>::infinity();
  const Json document = build_trace_export(inv, at(2000));
  const Json& first = document["observations"][0];
  EXPECT_EQ(first["type"], "event");
  EXPECT_TRUE(first["stage"].is_null());
  EXPECT_TRUE(first["parentObservationId"].is_null());
  EXPECT_TRUE(first["resident"].is_null());
  EXPECT_EQ(first["status"], "unknown");
  const Json& second = document["observations"][1];
  EXPECT_EQ(second["type"], "generation");
  EXPECT_EQ(second["stage"], "App accepted");
  EXPECT_EQ(second["status"], "active");
  EXPECT_EQ(document["trace"]["terminal"], "timedOut");
  EXPECT_EQ(document["trace"]["result"], "timeout");
  EXPECT_TRUE(document["trace"]["tokensPerSecond"].is_null());

  // Key order is checked on the written text, since looking up keys in the document would not show
  // it.
  const std::string text = read_file(write(document).value());
  EXPECT_LT(text.find("\"rootObservationId\": \"8f14e45f"), text.find("\"traceId\": \"8f14e45f"));
  EXPECT_LT(text.find("\"inputTokens\""), text.find("\"outputTokens\""));
}

TEST_F(TuiTraceExport, TenNamesPerInvocationThenAnError) {
  const Json document = build_trace_export(running_invocation(), at(1000));
  // One digit after the id leaves ten possible names, 0 to 9, and regex_match has to cover the
  // whole file name.
  const std::regex pattern("wexo-trace-[0-9a-f]{32}-[0-9]\\.json");
  // The document and id stay the same, so what moves the number up is the files already in the
  // folder.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto path = write(document);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path.value(), name(attempt).string());
    EXPECT_TRUE(std::regex_match(fs::path(path.value()).filename().string(), pattern));
  }
  const auto eleventh = write(document);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error(), "could not reserve a unique Trace export path");
  // Nothing was overwritten.
  EXPECT_EQ(read_file(name(0)), read_file(name(9)));
}

TEST_F(TuiTraceExport, OwnerOnlyAndPlantedLinksAreNeverFollowed) {
  const fs::path target = dir.path() / "victim.txt";
  std::ofstream(target) << "keep";
  const fs::path dangling = dir.path() / "created-through-link.txt";
  // The two links cover two ways of following one: opening the first would overwrite an existing
  // file, opening the second would create a file at a path that does not exist yet.
  fs::create_symlink(target, name(0));
  fs::create_symlink(dangling, name(1));

  // With an empty umask the file gets exactly the mode the exporter asks for; a umask of 077 would
  // turn even 0666 into 0600 and hide a wrong request. The old mask is put back before the first
  // ASSERT, which would leave the function on failure.
  const mode_t old_mask = ::umask(0);
  const auto path = write(build_trace_export(finished_invocation(), at(0)));
  ::umask(old_mask);
  ASSERT_TRUE(path.has_value()) << path.error();
  // The links occupy attempts 0 and 1, so the export moves on to 2.
  EXPECT_EQ(path.value(), name(2).string());
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_TRUE(fs::is_symlink(name(0)));
  EXPECT_TRUE(fs::is_symlink(name(1)));

  struct stat info {};
  // lstat reports on the name itself, where stat would look through a link and could call its
  // target a regular file.
  ASSERT_EQ(::lstat(path.value().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 07777 takes in the set-id and sticky bits too, so none of them may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(TuiTraceExport, TheSystemTemporaryFolderAndCreateErrors) {
  wexo::testing::EnvGuard env;
  env.set("TMPDIR", dir.path().string());
  // Called without a folder, the export must land in the one TMPDIR names.
  const auto path = write_trace_export_file(kInvocation, build_trace_export(running_invocation(), at(0)));
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(fs::path(path.value()), name(0));

  // A failing create carries the system's own error text, which keeps it apart from the message
  // for ten used names.
  const auto missing = write_trace_export_file(kInvocation, Json::object(), dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "could not create Trace export: No such file or directory");
}

}  // namespace tui_trace_export_test
}  // namespace wexo::tui
