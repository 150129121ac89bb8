// The optimization panel on the headless backend: the header before and after a comparison, the
// configurations table at every width, its scrolling and markers, the selected block at every
// height and the help line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/tui/view/tui_screen_support.hpp"

namespace wexo::tui::view {
namespace tui_optimization_panel_test {

using namespace testing;
using cli::MonitorDuration;
using toolkit::Buffer;
using toolkit::Color;

// Draws the optimization screen from hand-built models and compares whole rows, cell styles and
// row positions with the expected layout. The fixtures build on each other: summary, passing_plan
// and failing_plan feed measured_model, which each test copies and then changes before calling
// draw. Row numbers follow from the layout: five header lines, the table box from row 5, the
// selected block under it and the help line on the last row. A change of any block's height
// therefore moves the rows that several tests expect.
MonitorDuration ms(std::uint64_t n) { return MonitorDuration::from_millis(n); }

// The counts are all different, so a header that swapped two of them would fail. With 10 pairs
// tested and 7 passed, the header derives 3 excluded; that number is not stored here.
ComparisonSummary summary() {
  ComparisonSummary s;
  s.architecture = "x86_64";
  // This is the id of the failing plan, the second row, while the selection starts on the first.
  // The star and the selection marker can thus be checked on separate rows.
  s.recommended_combination_id = "c-b";
  s.backend = "llama.cpp";
  s.comparison_id = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  s.started_at_ms = 1000;
  s.completed_at_ms = 2000;
  s.monotonic_duration_ms = 950;
  s.corpus_agents = 3;
  s.configured_models = 4;
  s.tested_models = 2;
  s.passed_models = 1;
  s.candidate_pairs = 12;
  s.tested_pairs = 10;
  s.passed_pairs = 7;
  s.not_exhaustive = true;
  s.sequential_replay = true;
  return s;
}

// Fills the measured fields that the table and the selected block print. The fractions show the
// rounding: 42.26 becomes 42.3 t/s and 37.4 becomes 37%.
MeasuredCombination passing_plan() {
  MeasuredCombination c;
  c.combination_id = "c-a";
  c.label = "local-a";
  c.outcome_text = "passed";
  c.outcome = cli::invocation_status::kPass;
  c.first_total = ms(1200);
  c.repeat_median = ms(800);
  c.ttft_median = ms(150);
  c.tokens_per_second = 42.26;
  c.process_cpu_percent = 37.4;
  c.first_process_cpu_percent = 55.0;
  // 512 shifted left by 20 bits is 512 MiB in bytes, which the table prints as "512 MiB".
  c.peak_rss_bytes = 512ull << 20;
  c.repeat_total = DurationStats{ms(800), ms(700), ms(900), 3};
  c.ttft = DurationStats{ms(150), ms(100), ms(200), 3};
  c.first_run_cold = true;
  c.repeat_runs_resident = true;
  // Five routes against three that the selected block spells out, so its line ends in "+2 more".
  c.combination.routes = {
      {"k1", "prov-a"}, {"k2", "prov-b"}, {"k3-very-long-route", "prov-c"}, {"k4", "p"}, {"k5", "p"}};
  // k3 has no label here, so its key is shown instead, cut to eleven characters and an ellipsis:
  // "k3-very-lon…".
  c.route_labels = {{"k1", "Chat agent"}, {"k2", "Embedder"}};
  return c;
}

// Leaves the measurements unset, so the table and the selected block have to print "--" for them.
MeasuredCombination failing_plan() {
  MeasuredCombination c;
  c.combination_id = "c-b";
  c.label = "local-b";
  c.outcome_text = "failed";
  c.outcome = cli::invocation_status::kFailed;
  c.combination.routes = {{"k1", "prov-b"}};
  return c;
}

// Screen, summary and rows are set together because the header reads the summary while the table
// reads the combinations. One test drops the summary alone and still gets the selected block.
TuiModel measured_model() {
  TuiModel model;
  model.screen = screen::Optimize{};
  model.comparison_summary = summary();
  model.measured_combinations = {passing_plan(), failing_plan()};
  model.excluded_candidates = {
      ExcludedCandidate{"Very long label", "detail-1", "cand-x", "capability mismatch", "boom"}};
  // The total is larger than the list, which holds one entry; the block prints the position in the
  // list against this total, "Excluded 1/4".
  model.excluded_total = 4;
  return model;
}

constexpr int kTableHeader = 6;  // the table's block starts under the five header lines

// Without a summary or rows the five header lines still appear with waiting texts, so the table
// box starts on the same row 5 as after a comparison.
TEST(TuiOptimizationPanel, BeforeAnyComparison) {
  TuiModel model;
  model.screen = screen::Optimize{};
  const Buffer screen = draw(model, 120, 20);
  EXPECT_EQ(row_at(screen, 0), " OPTIMIZE  READY");
  EXPECT_TRUE(screen.cell(1, 0)->style.bold);
  EXPECT_FALSE(screen.cell(1, 0)->style.fg.has_value());
  EXPECT_EQ(row_at(screen, 1), " Coverage: waiting for a measured corpus");
  EXPECT_EQ(row_at(screen, 2), " NOT EXHAUSTIVE · sequential replay · at most eight explainable combinations");
  EXPECT_EQ(row_at(screen, 3), " REMOTE FALLBACKS — inventory pending · not measured (local optimization default)");
  EXPECT_EQ(row_at(screen, 4), " No active route override");
  EXPECT_FALSE(screen.cell(1, 1)->style.bold);
  EXPECT_EQ(row_at(screen, 5).rfind("┌ Configurations ─", 0), 0u) << row_at(screen, 5);
  const int message = row_of(screen, "No measured comparison exists yet.");
  // The message has to lie inside the box, under the border on row 5; the assertion stops the test
  // before the rows below it are read with a wrong base.
  ASSERT_GT(message, 5);
  // Centred inside the 118 cells of the box.
  EXPECT_EQ(row_at(screen, message),
            "│" + std::string(42, ' ') + "No measured comparison exists yet." + std::string(42, ' ') + "│");
  EXPECT_EQ(trimmed(row_at(screen, message + 1)), "│" + std::string(118, ' ') + "│");
  EXPECT_NE(row_at(screen, message + 2).find("Press O after at least one successful real request."), std::string::npos);
  // With 20 lines the table box fills rows 5 to 12, the selected block rows 13 to 18 and the help
  // line row 19.
  EXPECT_EQ(row_at(screen, 13).rfind(" Selected ─", 0), 0u);
  EXPECT_EQ(row_at(screen, 14), "No route combination selected");
  EXPECT_EQ(row_at(screen, 15), "Excluded candidate pairs: 0");

  // With no rows yet, a running measurement replaces the empty message in the table as well as the
  // state in the header.
  model.optimization_running = true;
  const Buffer measuring = draw(model, 120, 20);
  EXPECT_EQ(row_at(measuring, 0), " OPTIMIZE  ● MEASURING");
  EXPECT_TRUE(contains(measuring, "Running real configured models…"));
  EXPECT_TRUE(contains(measuring, "The Runtime and Agent monitor remain live."));
  EXPECT_FALSE(contains(measuring, "No measured comparison exists yet."));
}

// Goes through the header's variants by changing one model between draws. The later expectations
// depend on the earlier changes, so the order of the steps matters.
TEST(TuiOptimizationPanel, HeaderAfterAComparison) {
  TuiModel model = measured_model();
  model.comparison_summary->remote_fallback_lines = {"openai (chat)", "groq"};
  model.route_override_active = true;
  model.active_route_count = 3;
  model.route_generation = 7;
  model.optimization_running = true;  // a later run keeps the rows
  Buffer screen = draw(model, 160, 20);
  EXPECT_EQ(row_at(screen, 0), " OPTIMIZE  ● MEASURING");
  EXPECT_EQ(row_at(screen, 1),
            " Corpus 3 · models 2/4 tested (1 pass) · pairs 10/12 (7 pass, 3 excluded) · COMBINATIONS 2/8");
  EXPECT_EQ(row_at(screen, 2), " NOT EXHAUSTIVE · sequential runtime/contract replay · X86_64 / llama.cpp");
  EXPECT_EQ(row_at(screen, 3),
            " REMOTE FALLBACKS 2 · openai (chat) · groq · not measured (local optimization default)");
  EXPECT_EQ(row_at(screen, 4), " ACTIVE OVERRIDE · 3 routes · generation 7");
  EXPECT_TRUE(contains(screen, "local-a"));

  // Clearing the list leaves the line in place with a count of 0, so the rows below it do not
  // move.
  model.comparison_summary->remote_fallback_lines.clear();
  model.comparison_summary->not_exhaustive = false;
  model.comparison_summary->backend.reset();
  model.comparison_summary->architecture = "aarch64";
  model.comparison_summary->passed_pairs = 11;  // more passing than tested: no negative count
  // The override stays active without a generation, and the header then prints 0 for it.
  model.route_generation.reset();
  screen = draw(model, 160, 20);
  EXPECT_NE(row_at(screen, 1).find("pairs 10/12 (11 pass, 0 excluded)"), std::string::npos);
  EXPECT_EQ(row_at(screen, 2), " Sequential replay · all configured combinations measured · ARM64 / backend unknown");
  EXPECT_EQ(row_at(screen, 3), " REMOTE FALLBACKS 0 · not measured (local optimization default)");
  EXPECT_EQ(row_at(screen, 4), " ACTIVE OVERRIDE · 3 routes · generation 0");

  // Without the replay part the sentence starts with its second half, which then needs the capital
  // letter.
  model.comparison_summary->sequential_replay = false;
  EXPECT_EQ(row_at(draw(model, 160, 20), 2), " All configured combinations measured · ARM64 / backend unknown");
}

// Each limit is tested on both sides: OS PEAK RSS appears from 72 columns, and the other four
// optional columns appear together from 104. CONFIGURATION, REPEAT and RESULT are present at all
// four widths.
TEST(TuiOptimizationPanel, TableColumnsFollowTheWidth) {
  const struct {
    std::uint16_t width;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {71, {"CONFIGURATION", "REPEAT", "RESULT"}, {"OS PEAK RSS", "FIRST", "TTFT", "RATE", "PROC CPU"}},
      {72, {"CONFIGURATION", "REPEAT", "OS PEAK RSS", "RESULT"}, {"FIRST", "TTFT", "RATE", "PROC CPU"}},
      {103, {"CONFIGURATION", "REPEAT", "OS PEAK RSS", "RESULT"}, {"FIRST", "TTFT", "RATE", "PROC CPU"}},
      {104, {"CONFIGURATION", "FIRST", "REPEAT", "TTFT", "RATE", "PROC CPU", "OS PEAK RSS", "RESULT"}, {}},
  };
  for (const auto& c : cases) {
    TuiModel model = measured_model();
    const Buffer screen = draw(model, c.width, 20);
    const std::string header = row_at(screen, kTableHeader);
    for (const char* title : c.present) EXPECT_NE(header.find(title), std::string::npos) << c.width << " " << title;
    // Absent titles are checked as well, since a column that appeared too early would take its
    // width from CONFIGURATION without failing the line above.
    for (const char* title : c.absent) EXPECT_EQ(header.find(title), std::string::npos) << c.width << " " << title;
    EXPECT_TRUE(screen.cell(10, kTableHeader)->style.bold);
  }

  // At 104 columns the nine columns take 94 cells and the eight gaps 8, which makes 102 inside the
  // two border cells. CONFIGURATION is at its narrowest for the full table here.
  TuiModel model = measured_model();
  Buffer screen = draw(model, 104, 20);
  // Marker 3, CONFIGURATION the rest of the width (24), then 9, 9, 9, 10, 9, 11, 10, one cell apart.
  EXPECT_EQ(row_at(screen, kTableHeader + 1),
            "│›   local-a                  1.2s      800ms     150ms     42.3 t/s   37%       512 MiB     ✓ PASS    │");
  EXPECT_EQ(row_at(screen, kTableHeader + 2),
            "│ ★  local-b                  --        --        --        --         --        --          ✕ FAILED  │");
  // The rows must drop the same cells as the header: at 71 columns the repeat time stays and the
  // memory value goes.
  screen = draw(model, 71, 20);
  EXPECT_EQ(row_at(screen, kTableHeader + 1).rfind("│›   local-a", 0), 0u);
  EXPECT_NE(row_at(screen, kTableHeader + 1).find("800ms"), std::string::npos);
  EXPECT_EQ(row_at(screen, kTableHeader + 1).find("512 MiB"), std::string::npos);
}

// Cell 1 holds the selection marker, cell 2 the star, and cell 30 is a sample from the row's
// middle. The accent of a selected row wins over its outcome colour, which comes back once the
// selection moves on.
TEST(TuiOptimizationPanel, SelectedAndRecommendedRows) {
  TuiModel model = measured_model();
  Buffer screen = draw(model, 120, 20);
  const int first = kTableHeader + 1;
  EXPECT_EQ(screen.cell(1, first)->style.fg, Color::Cyan);  // selected: the accent over the whole row
  EXPECT_TRUE(screen.cell(30, first)->style.bold);
  EXPECT_EQ(screen.cell(30, first)->style.fg, Color::Cyan);
  // The row that is not selected keeps its outcome colour, red for failed.
  EXPECT_EQ(screen.cell(30, first + 1)->style.fg, Color::Red);
  EXPECT_FALSE(screen.cell(30, first + 1)->style.bold);

  model.optimize_selection = 1;
  screen = draw(model, 120, 20);
  EXPECT_EQ(row_at(screen, first).rfind("│    local-a", 0), 0u);
  EXPECT_EQ(screen.cell(30, first)->style.fg, Color::Green);
  EXPECT_EQ(row_at(screen, first + 1).rfind("│›★  local-b", 0), 0u);
  EXPECT_EQ(screen.cell(1, first + 1)->style.fg, Color::Cyan);
  EXPECT_EQ(screen.cell(2, first + 1)->style.fg, Color::Cyan);
  EXPECT_TRUE(screen.cell(2, first + 1)->style.bold);

  // With colours off the foreground is unset but bold stays, so the selected row can still be told
  // apart.
  const Buffer plain = draw(model, 120, 20, true);
  EXPECT_FALSE(plain.cell(2, first + 1)->style.fg.has_value());
  EXPECT_TRUE(plain.cell(2, first + 1)->style.bold);
  EXPECT_FALSE(plain.cell(30, first)->style.fg.has_value());

  // Without a recommendation the star's cell turns blank while the selection marker stays where it
  // was, so the label does not shift.
  model.comparison_summary->recommended_combination_id.reset();
  EXPECT_EQ(row_at(draw(model, 120, 20), first + 1).rfind("│›   local-b", 0), 0u);
}

// The window moves just far enough to show the selection on its last row: index 10 with five
// visible rows gives rows 6 to 10.
TEST(TuiOptimizationPanel, TheTableScrollsToTheSelection) {
  TuiModel model = measured_model();
  model.measured_combinations.clear();
  for (int i = 0; i < 20; ++i) {
    MeasuredCombination c = failing_plan();
    // None of these ids equals the recommended "c-b", so no star appears in the expected rows.
    c.combination_id = fmt::format("c-{}", i);
    c.label = fmt::format("plan-{:02}", i);
    model.measured_combinations.push_back(c);
  }
  model.optimize_selection = 10;
  // 20 lines: a table area of 8 lines, 5 rows under the border and header.
  const Buffer screen = draw(model, 120, 20);
  EXPECT_EQ(row_at(screen, kTableHeader + 1).rfind("│    plan-06", 0), 0u) << row_at(screen, kTableHeader + 1);
  EXPECT_EQ(row_at(screen, kTableHeader + 5).rfind("│›   plan-10", 0), 0u) << row_at(screen, kTableHeader + 5);
  EXPECT_EQ(row_at(screen, kTableHeader + 6).rfind("└", 0), 0u);

  // For 20 rows and a window of five the last start is 15, which gives rows 15 to 19. The selected
  // block has to treat the index as no selection instead of reading past the list.
  model.optimize_selection = 99;  // beyond the rows: the last window, nothing selected
  const Buffer beyond = draw(model, 120, 20);
  EXPECT_EQ(row_at(beyond, kTableHeader + 1).rfind("│    plan-15", 0), 0u) << row_at(beyond, kTableHeader + 1);
  EXPECT_EQ(row_at(beyond, kTableHeader + 5).rfind("│    plan-19", 0), 0u) << row_at(beyond, kTableHeader + 5);
  EXPECT_TRUE(contains(beyond, "No route combination selected"));
}

// The block, its title included, has 3 lines at height 13, 5 from 14 and 6 from 18. The
// correlation line comes with the first step and the exclusion line with the second, while the
// outcome line is there at all four heights.
TEST(TuiOptimizationPanel, SelectedBlockGrowsWithTheHeight) {
  const struct {
    std::uint16_t height;
    int lines;
    bool correlation;
    bool exclusion;
  } cases[] = {{13, 3, false, false}, {14, 5, true, false}, {17, 5, true, false}, {18, 6, true, true}};
  // The expected line takes the comparison id, both wall times and the duration from summary(), so
  // a change there has to be repeated here.
  const std::string correlation =
      "Arm capture correlation: comparison 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d · wall 1000–2000 Unix ms · "
      "monotonic duration 950 ms · not an Arm tool metric";
  for (const auto& c : cases) {
    TuiModel model = measured_model();
    const Buffer screen = draw(model, 220, c.height);
    const int title = row_of(screen, " Selected ─");
    ASSERT_GE(title, 0) << c.height;
    EXPECT_EQ(row_at(screen, title).rfind(" Selected ─", 0), 0u);
    // The help line takes the last row, so the block runs from the title to the row before it: at
    // height 18 with the title on row 11 that is 6 lines.
    EXPECT_EQ(c.height - 1 - title, c.lines) << c.height;
    // Both sides are booleans, so the line must be missing where the case says false, not just
    // present where it says true.
    EXPECT_EQ(row_at(screen, title + 1) == correlation, c.correlation) << c.height;
    EXPECT_EQ(contains(screen, "Excluded 1/4"), c.exclusion) << c.height;
    EXPECT_TRUE(contains(screen, "passed · first run observed model Load")) << c.height;
  }

  // Without a summary there is nothing to correlate, and the outcome line moves up to row 12,
  // directly under the title.
  TuiModel none = measured_model();
  none.comparison_summary.reset();
  const Buffer screen = draw(none, 220, 18);
  EXPECT_EQ(row_at(screen, 12),
            "passed · first run observed model Load · repeats stayed resident · first Wexo "
            "OS-process CPU 55%");
  EXPECT_FALSE(contains(screen, "Arm capture correlation"));
}

TEST(TuiOptimizationPanel, SelectedBlockLines) {
  TuiModel model = measured_model();
  Buffer screen = draw(model, 220, 18);
  const int title = 11;
  ASSERT_EQ(row_at(screen, title).rfind(" Selected ─", 0), 0u);
  EXPECT_EQ(row_at(screen, title + 2),
            "passed · first run observed model Load · repeats stayed resident · first Wexo OS-process CPU 55%");
  EXPECT_EQ(row_at(screen, title + 3),
            "Repeat total 800ms [700ms–900ms], n=3 · TTFT 150ms [100ms–200ms], n=3 · Wexo OS-process CPU 37% (warm "
            "median) · measured candidate · RUNTIME/CONTRACT VERIFIED · application path awaits a real request");
  EXPECT_EQ(row_at(screen, title + 4),
            "Routes: Chat agent → prov-a · Embedder → prov-b · k3-very-lon… → prov-c · +2 more");
  EXPECT_EQ(row_at(screen, title + 5), "Excluded 1/4: cand-x → Very long l… (detail-1) · capability mismatch — boom");

  // Both residency flags have three states with their own wording: true was read above, false is
  // read here, and unset follows further down.
  model.optimize_selection = 1;
  model.measured_combinations[1].first_run_cold = false;
  model.measured_combinations[1].repeat_runs_resident = false;
  // Without an error the line ends after the reason, with no dash left hanging.
  model.excluded_candidates[0].error.reset();
  screen = draw(model, 220, 18);
  EXPECT_EQ(row_at(screen, title + 2),
            "failed · first run used a resident model · a repeat observed model Load · first Wexo OS-process CPU --");
  // Missing statistics keep the shape of the line, with "--" for each time and a sample count of
  // 0. The recommendation replaces "measured candidate", and a failed outcome drops the sentence
  // about the application path.
  EXPECT_EQ(row_at(screen, title + 3),
            "Repeat total -- [--–--], n=0 · TTFT -- [--–--], n=0 · Wexo OS-process CPU -- (warm median) · "
            "recommended by repeat median · RUNTIME/CONTRACT FAILED");
  EXPECT_EQ(row_at(screen, title + 4), "Routes: k1 → prov-b");
  EXPECT_EQ(row_at(screen, title + 5), "Excluded 1/4: cand-x → Very long l… (detail-1) · capability mismatch");

  // Unset must not read like false: the texts say the residency is unknown instead of naming a
  // resident model or a Load.
  model.measured_combinations[1].first_run_cold.reset();
  model.measured_combinations[1].repeat_runs_resident.reset();
  model.exclusion_selection = 1;
  screen = draw(model, 220, 18);
  EXPECT_EQ(row_at(screen, title + 2),
            "failed · first-run residency unknown (no Load telemetry) · repeat residency "
            "unknown · first Wexo OS-process CPU --");
  EXPECT_EQ(row_at(screen, title + 5), "Excluded candidate pairs: 0");
}

// The short help text is used below 70 columns. At 70 the long one is already chosen although it
// does not fit whole, so only its start is compared there; at 90 it fits.
TEST(TuiOptimizationPanel, HelpLineFollowsTheWidth) {
  TuiModel model = measured_model();
  EXPECT_EQ(row_at(draw(model, 69, 20), 19), "↑↓ Config  [ ] Exclusion  ← Back");
  EXPECT_EQ(row_at(draw(model, 70, 20), 19).rfind("↑↓ Select  [ ] Exclusion  O Measure  A Activate", 0), 0u);
  EXPECT_EQ(row_at(draw(model, 90, 20), 19),
            "↑↓ Select  [ ] Exclusion  O Measure  A Activate  U Undo  ← Back  B Dashboard");
  // The help text holds "← Back", so the status is put behind it and the way out stays visible.
  model.status_line = "Restored the previous routes (generation 4)";
  EXPECT_EQ(row_at(draw(model, 69, 20), 19), "← Back · Restored the previous routes (generation 4)");
}

}  // namespace tui_optimization_panel_test
}  // namespace wexo::tui::view
