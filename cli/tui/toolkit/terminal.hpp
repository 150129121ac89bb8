#pragma once
// The toolkit's terminal: draws a frame into a fresh buffer and writes only the cells that differ
// from the previous frame; after clear() the next frame is written in full.
//
//   Terminal terminal(backend);
//   terminal.draw([&](Frame& frame) { Paragraph{text_of("hello")}.render(frame.area(), frame.buffer()); });

#include <functional>

#include "cli/tui/toolkit/backend.hpp"

namespace wexo::tui::toolkit {

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}
  Rect area() const { return buffer_.area(); }
  Buffer& buffer() { return buffer_; }
  template <typename Widget>
  void render(const Widget& widget, Rect area) {
    widget.render(area, buffer_);
  }

 private:
  Buffer& buffer_;
};

class Terminal {
 public:
  explicit Terminal(Backend& backend) : backend_(backend) {}

  // Queries the size, lets `draw_frame` fill a blank buffer of it, and writes the difference.
  Status draw(const std::function<void(Frame&)>& draw_frame);
  // Blanks the screen; the next frame is written in full.
  Status clear();
  Status show_cursor();
  Status hide_cursor();
  bool cursor_hidden() const { return cursor_hidden_; }
  // Records a cursor state reached outside the toolkit.
  void mark_cursor_hidden(bool hidden) { cursor_hidden_ = hidden; }

  // The buffer of the last frame drawn.
  const Buffer& last_frame() const { return previous_; }

 private:
  Backend& backend_;
  Buffer previous_;
  bool cursor_hidden_ = false;
};

}  // namespace wexo::tui::toolkit
