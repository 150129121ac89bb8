#include "cli/tui/model/tui_model.hpp"

namespace wexo::tui {

// The key map comes with its own change; until then keys change nothing.
TuiAction TuiModel::handle_key(const toolkit::KeyEvent&, SteadyInstant) { return TuiAction::None; }

}  // namespace wexo::tui
