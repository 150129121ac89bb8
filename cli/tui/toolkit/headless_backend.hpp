#pragma once
// A screen in memory: what tests draw into and read back, cell by cell.

#include "cli/tui/toolkit/backend.hpp"

namespace wexo::tui::toolkit {

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Size size) : screen_(Rect{0, 0, size.width, size.height}) {}

  void resize(Size size) { screen_ = Buffer(Rect{0, 0, size.width, size.height}); }
  const Buffer& screen() const { return screen_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Cells written by the last draw call.
  std::size_t last_update_count() const { return last_update_count_; }

  Result<Size, std::string> size() override { return Size{screen_.area().width, screen_.area().height}; }
  Status draw(const std::vector<CellUpdate>& updates) override;
  Status flush() override { return {}; }
  Status clear() override {
    screen_.reset();
    return {};
  }
  Status show_cursor() override {
    cursor_visible_ = true;
    return {};
  }
  Status hide_cursor() override {
    cursor_visible_ = false;
    return {};
  }

 private:
  Buffer screen_;
  std::size_t last_update_count_ = 0;
  bool cursor_visible_ = true;
};

}  // namespace wexo::tui::toolkit
