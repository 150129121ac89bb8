// The display text helpers of the terminal UI and its help line.
#include "cli/tui/view/display_text.hpp"

#include <gtest/gtest.h>

#include "cli/monitor/agent_monitor.hpp"
#include "cli/monitor/trace_observation.hpp"
#include "cli/tui/view/help_line.hpp"
#include "common/json/reader.hpp"

namespace wexo::tui::view {
namespace tui_display_text_test {

// Pins the exact strings the display text helpers return for durations, memory sizes, labels, JSON
// values and the time cell, mostly at the values where the form changes. The tests call the
// helpers directly and share no state; d builds a duration from whole seconds plus nanoseconds.
// The last test also paints the help line into a buffer, since its style and its padding can be
// checked only on cells.
constexpr MonitorDuration d(std::uint64_t s, std::uint32_t ns) { return {s, ns}; }

// Below one second the milliseconds are cut off, so 999.999999 ms reads 999ms. From one second
// there is one rounded decimal, and the form is chosen before rounding: 9.96 s reads 10.0s rather
// than 10s. From ten seconds the fraction is dropped, so 59.9 s reads 59s.
TEST(TuiDisplayText, DurationTextSwitchesFormAtOneAndTenSeconds) {
  const struct {
    MonitorDuration duration;
    const char* text;
  } cases[] = {
      {d(0, 0), "0ms"},  {d(0, 999'999'999), "999ms"}, {d(1, 500'000'000), "1.5s"}, {d(9, 960'000'000), "10.0s"},
      {d(10, 0), "10s"}, {d(59, 900'000'000), "59s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.duration), c.text) << c.text;
  EXPECT_EQ(optional_duration_text(std::nullopt), "--");
  EXPECT_EQ(optional_duration_text(d(2, 0)), "2.0s");
}

TEST(TuiDisplayText, DurationStatsText) {
  EXPECT_EQ(duration_stats_text(std::nullopt), "unknown");
  const DurationStats stats{d(1, 200'000'000), d(0, 900'000'000), d(12, 0), 5};
  EXPECT_EQ(duration_stats_text(stats), "1.2s [900ms–12s], n=5");
}

// The unit is picked from the byte count and the number is rounded afterwards: one byte short of a
// GiB is still MiB and rounds up to 1024.
TEST(TuiDisplayText, MemoryTextSwitchesToGibAtOneGib) {
  EXPECT_EQ(memory_text(1'073'741'823), "1024 MiB");
  EXPECT_EQ(memory_text(1'073'741'824), "1.0 GiB");
  EXPECT_EQ(memory_text(0), "0 MiB");
  EXPECT_EQ(memory_text(3'221'225'472), "3.0 GiB");
  EXPECT_EQ(memory_text(std::nullopt), "--");
}

TEST(TuiDisplayText, LabelsAndTruncation) {
  EXPECT_EQ(architecture_label("AArch64"), "ARM64");
  EXPECT_EQ(architecture_label("ARMv7L"), "ARM");
  EXPECT_EQ(architecture_label("armv7"), "ARM");
  EXPECT_EQ(architecture_label("riscv64"), "RISCV64");
  EXPECT_EQ(architecture_label("x86_64"), "X86_64");
  EXPECT_EQ(capability_label("embedding"), "embed");
  EXPECT_EQ(capability_label("transcription"), "stt");
  EXPECT_EQ(capability_label("chat"), "chat");
  EXPECT_EQ(truncate_label("abcdefghijkl"), "abcdefghijkl");
  EXPECT_EQ(truncate_label("abcdefghijklm"), "abcdefghijk…");
  // Each é takes two bytes in UTF-8, so this holds only if the limit of twelve counts characters:
  // thirteen become eleven plus the ellipsis.
  EXPECT_EQ(truncate_label("ééééééééééééé"), "ééééééééééé…");
  EXPECT_EQ(short_invocation_label(Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value()), "inv_8f14e45fce");
}

TEST(TuiDisplayText, JsonScalarsAndReportedValues) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {{"[]", "0 items"}, {"[1,2]", "2 items"}, {R"({"a":1})", "1 fields"},
               {R"("")", ""},     {R"("x y")", "x y"},  {"null", "null"},
               {"true", "true"},  {"1.5", "1.5"},       {"-3", "-3"}};
  for (const auto& c : cases) EXPECT_EQ(json_scalar_text(json::read_json(c.json).value()), c.text) << c.json;
  EXPECT_EQ(reported_text(std::nullopt), "not reported");
  // The keys come out sorted, whatever their order in the input, and 1.0 keeps its decimal.
  EXPECT_EQ(reported_text(json::read_json(R"({"b":[1.0],"a":"x"})").value()), R"({"a":"x","b":[1.0]})");
}

// A started quarter second counts as a whole one: 1.3 s is 5.2 quarters and draws six bars.
TEST(TuiDisplayText, RequestTimeCellBarGrowsPerQuarterSecondWithinTheRoom) {
  namespace status = cli::invocation_status;
  namespace stage = cli::trace_stage;
  EXPECT_EQ(request_time_cell(status::kRunning, d(1, 300'000'000), stage::kDecode, 24), "●━━━━━━ 1.3s DECODE");
  // Room 24 - (4 + 11 + 4) = 5 caps the eleven quarter seconds.
  EXPECT_EQ(request_time_cell(status::kPass, d(2, 600'000'000), stage::kFirstToken, 24), "✓━━━━━ 2.6s FIRST TOKEN");
  // The bar keeps one segment even for a zero duration, and below when the width of 3 leaves no
  // room at all.
  EXPECT_EQ(request_time_cell(status::kFailed, d(0, 0), stage::kAppAccepted, 80), "✕━ 0ms APP ACCEPTED");
  EXPECT_EQ(request_time_cell(status::kTimeout, d(30, 0), stage::kConnect, 3), "✕━ 30s CONNECT");
}

TEST(TuiDisplayText, SearchStatusLine) {
  EXPECT_EQ(search_status_line("  ", true), "");
  EXPECT_EQ(search_status_line(" qw", true), "Search:  qw · match");
  EXPECT_EQ(search_status_line("qw", false), "Search: qw · no match");
}

// A status replaces the help text, but a "← Back" found in that text stays in front of it. A
// status of several lines shows its first line only.
TEST(TuiDisplayText, HelpLineKeepsTheWayBackBesideAStatus) {
  const std::string agents_help =
      "↑↓ Select  → Focus  O Optimize  P Pair device  F Filter  / Search  S Sort  B Dashboard  Q Quit";
  EXPECT_EQ(help_line_text("↑↓ Config  [ ] Exclusion  ← Back", "Saved"), "← Back · Saved");
  EXPECT_EQ(help_line_text(agents_help, "Saved"), "Saved");
  EXPECT_EQ(help_line_text(agents_help, std::nullopt), agents_help);

  toolkit::Buffer buffer({0, 0, 20, 2});
  render_help_line(buffer, {0, 1, 20, 1}, "↑↓ Config  ← Back", std::string("done\nnext"));
  EXPECT_EQ(buffer.row_text(1), "← Back · done       ");
  EXPECT_EQ(buffer.row_text(0), std::string(20, ' '));
  for (std::uint16_t x = 0; x < 20; ++x) {
    EXPECT_EQ(buffer.cell(x, 1)->style, toolkit::Style{}.with_reversed()) << x;
  }
}

}  // namespace tui_display_text_test
}  // namespace wexo::tui::view
