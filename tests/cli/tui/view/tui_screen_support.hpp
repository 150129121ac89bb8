#pragma once
// Drawing one frame of the terminal UI on the headless backend and reading its rows back, for the
// screen tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/tui/toolkit/headless_backend.hpp"
#include "cli/tui/view/render.hpp"

namespace wexo::tui::view::testing {

inline SteadyInstant at_ms(int ms) { return SteadyInstant{} + std::chrono::milliseconds(ms); }
inline const SteadyInstant kFrameNow = at_ms(100'000);

inline toolkit::Buffer draw(TuiModel& model, std::uint16_t width, std::uint16_t height, bool no_color = false) {
  toolkit::HeadlessBackend backend({width, height});
  toolkit::Terminal terminal(backend);
  EXPECT_TRUE(terminal.draw([&](toolkit::Frame& frame) { render(frame, model, kFrameNow, no_color); }));
  return backend.screen();
}

inline std::string trimmed(const std::string& row) {
  const auto first = row.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return row.substr(first, row.find_last_not_of(' ') - first + 1);
}

// The row's text with trailing blanks removed.
inline std::string row_at(const toolkit::Buffer& buffer, int y) {
  std::string row = buffer.row_text(static_cast<std::uint16_t>(y));
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The first row holding `needle`, or -1.
inline int row_of(const toolkit::Buffer& buffer, const std::string& needle, int from = 0) {
  for (int y = from; y < buffer.area().height; ++y) {
    if (buffer.row_text(static_cast<std::uint16_t>(y)).find(needle) != std::string::npos) return y;
  }
  return -1;
}

inline bool contains(const toolkit::Buffer& buffer, const std::string& needle) { return row_of(buffer, needle) >= 0; }

inline Uuid numbered_id(std::uint32_t n, std::uint8_t lead = 0xab) {
  Uuid::Octets bytes{};
  bytes[0] = lead;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return Uuid(bytes);
}

}  // namespace wexo::tui::view::testing
