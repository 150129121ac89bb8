#include "cli/tui/view/invocation_cells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "cli/monitor/result_labels.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/styles.hpp"

namespace wexo::tui::view {

cli::MonitorDuration invocation_elapsed(const cli::InvocationMonitor& invocation, cli::SteadyInstant now) {
  return invocation.duration ? *invocation.duration : cli::MonitorDuration::from_steady(now - invocation.seen_at);
}

std::string status_cell(std::uint8_t status) {
  return fmt::format("{} {}", status_glyph(status), status_label(status));
}

std::string rate_text(const std::optional<double>& tokens_per_second) {
  return tokens_per_second ? fmt::format("{:.1f} t/s", *tokens_per_second) : std::string("--");
}

std::string percent_text(const std::optional<double>& percent) {
  return percent ? fmt::format("{:.0f}%", *percent) : std::string("--");
}

toolkit::Line stage_strip(const cli::InvocationMonitor* invocation, bool no_color) {
  constexpr std::uint8_t kStageCount = 12;
  std::uint8_t statuses[kStageCount];
  std::fill(std::begin(statuses), std::end(statuses), cli::observation_status::kUnknown);
  if (invocation != nullptr) {
    for (const auto& observation : invocation->observations) {
      if (observation.stage < kStageCount) statuses[observation.stage] = observation.status;
    }
  }
  std::vector<toolkit::Span> spans;
  for (std::uint8_t stage = 0; stage < kStageCount; ++stage) {
    spans.push_back({fmt::format("{} {}  ", cli::stage_label(stage), stage_status_glyph(statuses[stage])),
                     stage_status_style(statuses[stage], no_color)});
  }
  return toolkit::Line(std::move(spans));
}

}  // namespace wexo::tui::view
