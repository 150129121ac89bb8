#pragma once
// What a key asks the terminal UI loop to do beyond changing the model.

#include <cstdint>

namespace wexo::tui {

enum class TuiAction : std::uint8_t {
  None = 0,
  Quit = 1,
  OpenDashboard = 2,
  PairDevice = 3,
  OpenEditor = 4,
  Optimize = 5,
  ActivatePlan = 6,
  UndoPlan = 7,
};

}  // namespace wexo::tui
