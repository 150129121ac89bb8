/*
 * Copies each update into the in-memory screen, skipping positions for which it has no cell, and
 * reports success either way.
 */
#include "cli/tui/toolkit/headless_backend.hpp"

namespace wexo::tui::toolkit {

Status HeadlessBackend::draw(const std::vector<CellUpdate>& updates) {
  for (const CellUpdate& update : updates) {
    if (Cell* target = screen_.cell(update.x, update.y)) *target = update.cell;
  }
  last_update_count_ = updates.size();
  return {};
}

}  // namespace wexo::tui::toolkit
