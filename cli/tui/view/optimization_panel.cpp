// The optimization panel: whether a comparison is measuring, the coverage and mode of the last one,
// the remote providers it did not measure, the route override in force, the measured route
// combinations, and the details of the selected combination and excluded candidate.
#include <fmt/format.h>

#include <algorithm>

#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/toolkit/table.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/help_line.hpp"
#include "cli/tui/view/invocation_cells.hpp"
#include "cli/tui/view/render.hpp"
#include "cli/tui/view/styles.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;
using C = Constraint;

constexpr std::uint16_t kWideTable = 104;
constexpr std::uint16_t kMediumTable = 72;
constexpr std::uint16_t kLongPanelHelpWidth = 70;
constexpr std::uint16_t kCorrelationHeight = 14;
constexpr std::uint16_t kExclusionHeight = 18;
constexpr std::size_t kListedRoutes = 3;

enum class TableForm { Narrow, Medium, Wide };

TableForm table_form(std::uint16_t width) {
  if (width >= kWideTable) return TableForm::Wide;
  if (width >= kMediumTable) return TableForm::Medium;
  return TableForm::Narrow;
}

bool is_recommended(const TuiModel& model, const MeasuredCombination& row) {
  return model.comparison_summary && model.comparison_summary->recommended_combination_id &&
         *model.comparison_summary->recommended_combination_id == row.combination_id;
}

std::string coverage_text(const TuiModel& model) {
  if (!model.comparison_summary) return "Coverage: waiting for a measured corpus";
  const ComparisonSummary& s = *model.comparison_summary;
  const std::uint64_t excluded = s.tested_pairs > s.passed_pairs ? s.tested_pairs - s.passed_pairs : 0;
  return fmt::format(
      "Corpus {} · models {}/{} tested ({} pass) · pairs {}/{} ({} pass, {} excluded) · COMBINATIONS {}/8",
      s.corpus_agents, s.tested_models, s.configured_models, s.passed_models, s.tested_pairs, s.candidate_pairs,
      s.passed_pairs, excluded, model.measured_combinations.size());
}

std::string mode_text(const TuiModel& model) {
  if (!model.comparison_summary) return "NOT EXHAUSTIVE · sequential replay · at most eight explainable combinations";
  const ComparisonSummary& s = *model.comparison_summary;
  const char* replay = s.not_exhaustive      ? "NOT EXHAUSTIVE · sequential runtime/contract replay"
                       : s.sequential_replay ? "Sequential replay · all configured combinations measured"
                                             : "All configured combinations measured";
  return fmt::format("{} · {} / {}", replay, architecture_label(s.architecture), s.backend.value_or("backend unknown"));
}

std::string remote_fallbacks_text(const TuiModel& model) {
  if (!model.comparison_summary) {
    return "REMOTE FALLBACKS — inventory pending · not measured (local optimization default)";
  }
  const auto& lines = model.comparison_summary->remote_fallback_lines;
  std::string listed;
  for (const std::string& line : lines) listed += " · " + line;
  return fmt::format("REMOTE FALLBACKS {}{} · not measured (local optimization default)", lines.size(), listed);
}

std::string override_text(const TuiModel& model) {
  if (!model.route_override_active) return "No active route override";
  return fmt::format("ACTIVE OVERRIDE · {} routes · generation {}", model.active_route_count,
                     model.route_generation.value_or(0));
}

void render_header(Frame& frame, Rect area, const TuiModel& model) {
  Text lines;
  lines.emplace_back(fmt::format(" OPTIMIZE  {}", model.optimization_running ? "● MEASURING" : "READY"),
                     Style{}.with_bold());
  lines.emplace_back(" " + coverage_text(model));
  lines.emplace_back(" " + mode_text(model));
  lines.emplace_back(" " + remote_fallbacks_text(model));
  lines.emplace_back(" " + override_text(model));
  frame.render(Paragraph{std::move(lines)}, area);
}

Row table_header(TableForm form) {
  switch (form) {
    case TableForm::Wide:
      return Row{{"", "CONFIGURATION", "FIRST", "REPEAT", "TTFT", "RATE", "PROC CPU", "OS PEAK RSS", "RESULT"}};
    case TableForm::Medium: return Row{{"", "CONFIGURATION", "REPEAT", "OS PEAK RSS", "RESULT"}};
    case TableForm::Narrow: break;
  }
  return Row{{"", "CONFIGURATION", "REPEAT", "RESULT"}};
}

std::vector<Constraint> table_widths(TableForm form) {
  switch (form) {
    case TableForm::Wide:
      return {C::length(3),  C::min(18),   C::length(9),  C::length(9), C::length(9),
              C::length(10), C::length(9), C::length(11), C::length(10)};
    case TableForm::Medium: return {C::length(3), C::min(18), C::length(9), C::length(11), C::length(10)};
    case TableForm::Narrow: break;
  }
  return {C::length(3), C::min(14), C::length(9), C::length(10)};
}

Row configuration_row(const TuiModel& model, const MeasuredCombination& combination, std::size_t position,
                      TableForm form, bool no_color) {
  const bool selected = position == model.optimize_selection;
  Row row;
  row.cells.emplace_back(fmt::format("{}{}", selected ? "›" : " ", is_recommended(model, combination) ? "★" : " "));
  row.cells.emplace_back(combination.label);
  if (form == TableForm::Wide) row.cells.emplace_back(optional_duration_text(combination.first_total));
  row.cells.emplace_back(optional_duration_text(combination.repeat_median));
  if (form == TableForm::Wide) {
    row.cells.emplace_back(optional_duration_text(combination.ttft_median));
    row.cells.emplace_back(rate_text(combination.tokens_per_second));
    row.cells.emplace_back(percent_text(combination.process_cpu_percent));
  }
  if (form != TableForm::Narrow) row.cells.emplace_back(memory_text(combination.peak_rss_bytes));
  row.cells.emplace_back(status_cell(combination.outcome));
  row.style = selected ? accent_style(no_color) : invocation_status_style(combination.outcome, no_color);
  return row;
}

void render_configurations(Frame& frame, Rect area, const TuiModel& model, bool no_color) {
  const auto& combinations = model.measured_combinations;
  if (combinations.empty()) {
    Paragraph empty{model.optimization_running
                        ? text_of("Running real configured models…\n\nThe Runtime and Agent monitor remain live.")
                        : text_of("No measured comparison exists yet.\n\nPress O after at least one successful real "
                                  "request.")};
    empty.alignment = Alignment::Center;
    empty.block = Block::all(" Configurations ");
    frame.render(empty, area);
    return;
  }
  const TableForm form = table_form(area.width);
  Table table;
  table.block = Block::all();
  table.header = table_header(form);
  table.widths = table_widths(form);
  const std::size_t n = combinations.size();
  const std::size_t visible = saturating_sub(area.height, 3);
  std::size_t offset = 0;
  if (area.height >= 4 && visible < n) {
    const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(model.optimize_selection, n - 1)) + 1;
    offset = std::min(n - visible, last > visible ? last - visible : 0);
  }
  for (std::size_t p = offset; p < n && p < offset + visible; ++p) {
    table.rows.push_back(configuration_row(model, combinations[p], p, form, no_color));
  }
  frame.render(table, area);
}

std::string route_text(const MeasuredCombination& combination, const std::string& route_key,
                       const std::string& provider_key) {
  const auto label = combination.route_labels.find(route_key);
  return fmt::format("{} → {}", label != combination.route_labels.end() ? label->second : truncate_label(route_key),
                     provider_key);
}

std::string routes_line(const MeasuredCombination& combination) {
  const auto& routes = combination.combination.routes;
  std::vector<std::string> parts;
  for (const auto& [key, provider] : routes) {
    if (parts.size() == kListedRoutes) break;
    parts.push_back(route_text(combination, key, provider));
  }
  if (routes.size() > kListedRoutes) parts.push_back(fmt::format("+{} more", routes.size() - kListedRoutes));
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : " · ") + part;
  return "Routes: " + joined;
}

std::string first_run_text(const std::optional<bool>& cold) {
  if (!cold) return "first-run residency unknown (no Load telemetry)";
  return *cold ? "first run observed model Load" : "first run used a resident model";
}

std::string repeat_runs_text(const std::optional<bool>& resident) {
  if (!resident) return "repeat residency unknown";
  return *resident ? "repeats stayed resident" : "a repeat observed model Load";
}

void add_selection_lines(Text& lines, const TuiModel& model) {
  if (model.optimize_selection >= model.measured_combinations.size()) {
    lines.emplace_back("No route combination selected");
    return;
  }
  const MeasuredCombination& c = model.measured_combinations[model.optimize_selection];
  lines.emplace_back(fmt::format("{} · {} · {} · first Wexo OS-process CPU {}", c.outcome_text,
                                 first_run_text(c.first_run_cold), repeat_runs_text(c.repeat_runs_resident),
                                 percent_text(c.first_process_cpu_percent)));
  lines.emplace_back(fmt::format(
      "Repeat total {} · TTFT {} · Wexo OS-process CPU {} (warm median) · {} · {}", duration_stats_text(c.repeat_total),
      duration_stats_text(c.ttft), percent_text(c.process_cpu_percent),
      is_recommended(model, c) ? "recommended by repeat median" : "measured candidate",
      c.outcome == cli::invocation_status::kPass ? "RUNTIME/CONTRACT VERIFIED · application path awaits a real request"
                                                 : "RUNTIME/CONTRACT FAILED"));
  lines.emplace_back(routes_line(c));
}

std::string exclusion_line(const TuiModel& model) {
  if (model.exclusion_selection >= model.excluded_candidates.size()) return "Excluded candidate pairs: 0";
  const ExcludedCandidate& e = model.excluded_candidates[model.exclusion_selection];
  return fmt::format("Excluded {}/{}: {} → {} ({}) · {}{}", model.exclusion_selection + 1, model.excluded_total,
                     e.candidate, truncate_label(e.route_label), e.route_detail, e.reason,
                     e.error ? " — " + *e.error : std::string());
}

void render_selected(Frame& frame, Rect area, const TuiModel& model, std::uint16_t height) {
  Text lines;
  if (model.comparison_summary && height >= kCorrelationHeight) {
    const ComparisonSummary& s = *model.comparison_summary;
    lines.emplace_back(fmt::format(
        "Arm capture correlation: comparison {} · wall {}–{} Unix ms · monotonic duration {} ms · not an Arm tool "
        "metric",
        s.comparison_id.to_string(), s.started_at_ms, s.completed_at_ms, s.monotonic_duration_ms));
  }
  add_selection_lines(lines, model);
  if (height >= kExclusionHeight) lines.emplace_back(exclusion_line(model));
  Paragraph paragraph{std::move(lines)};
  Block block = Block::top();
  block.title = " Selected ";
  paragraph.block = std::move(block);
  frame.render(paragraph, area);
}

}  // namespace

void render_optimization_panel(Frame& frame, Rect area, const TuiModel& model, bool no_color) {
  const std::uint16_t h = area.height;
  const std::uint16_t selected_height = h < kCorrelationHeight ? 3 : h < kExclusionHeight ? 5 : 6;
  const auto rows =
      split(area, Direction::Vertical, {C::length(5), C::min(4), C::length(selected_height), C::length(1)});
  render_header(frame, rows[0], model);
  render_configurations(frame, rows[1], model, no_color);
  render_selected(frame, rows[2], model, h);
  render_help_line(frame.buffer(), rows[3], area.width < kLongPanelHelpWidth ? kOptimizeShortHelp : kOptimizeHelp,
                   model.status_line);
}

}  // namespace wexo::tui::view
