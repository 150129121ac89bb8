// The ncursesw terminal device. Raw mode is set on standard input with termios before the screen
// exists, so that a standard input that is not a terminal fails at that step, and the mode found
// there is what disabling raw mode restores.
#include "cli/tui/toolkit/ncurses_backend.hpp"

#include "cli/tui/toolkit/key_bytes.hpp"

#ifndef NCURSES_WIDECHAR
// Has to come before <ncurses.h>, which declares the wide-character calls used below, such as
// wget_wch and setcchar, depending on it.
#define NCURSES_WIDECHAR 1
#endif
#include <ncurses.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wexo::tui::toolkit {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

constexpr short kFirstPair = 1;
// Has to equal the number of Color values, because attributes_of turns an enum value straight into
// a pair number.
constexpr int kColorCount = 9;  // Color::Black .. Color::DarkGray

// Handles two separate things: the termios mode of standard input, and the curses screen. open
// creates the screen, leave_screen and enter_screen suspend and resume it, and close frees it.
// close leaves the termios mode to disable_raw_mode.
class NcursesDevice final : public TerminalDevice {
 public:
  explicit NcursesDevice(bool no_color) : no_color_(no_color) {}
  ~NcursesDevice() override { close(); }

  Status enable_raw_mode() override {
    // The mode is read only once, so a second call does not record the already raw mode as the one
    // to restore.
    if (!original_) {
      termios found{};
      if (tcgetattr(STDIN_FILENO, &found) != 0) return unexpected(errno_text(errno));
      original_ = found;
    }
    termios raw = *original_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // With ISIG off, Ctrl-C arrives as byte 3 and becomes a key event instead of raising SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return unexpected(errno_text(errno));
    return {};
  }

  Status disable_raw_mode() override {
    if (!original_) return {};
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &*original_) != 0) return unexpected(errno_text(errno));
    return {};
  }

  Status open() override {
    if (screen_ != nullptr) return {};
    // ncursesw takes the character encoding from the locale, so this has to precede newterm.
    std::setlocale(LC_ALL, "");
    // On an unknown terminal type newterm returns null, where initscr would end the process.
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      const char* term = std::getenv("TERM");
      return unexpected("terminal type \"" + std::string(term != nullptr ? term : "") + "\" is unknown or unusable");
    }
    set_term(screen_);
    // Set before the steps that can still fail, so that close also calls endwin after a
    // half-finished open.
    on_screen_ = true;
    if (raw() == ERR || noecho() == ERR || nonl() == ERR)
      return unexpected(std::string("terminal modes could not be set"));
    keypad(stdscr, TRUE);
    // wget_wch now returns ERR when no input is waiting, which keeps poll_input from blocking the
    // caller.
    nodelay(stdscr, TRUE);
    // Milliseconds ncurses waits after an Esc for the rest of a key sequence. A long wait would
    // make a lone Esc feel slow; none at all could split sequences that arrive in pieces.
    set_escdelay(25);
    // Without a click interval a button press is reported at once, not held back to see whether it
    // becomes a click.
    mouseinterval(0);
    setup_colors();
    int height = 0;
    int width = 0;
    getmaxyx(stdscr, height, width);
    if (height <= 0 || width <= 0) return unexpected(std::string("terminal size is unknown"));
    return {};
  }

  Status enter_screen() override {
    if (screen_ == nullptr) return unexpected(std::string("the screen is not open"));
    if (!on_screen_) {
      // Brings back the modes that leave_screen saved with def_prog_mode.
      if (reset_prog_mode() == ERR) return unexpected(std::string("terminal program mode could not be restored"));
      on_screen_ = true;
    }
    // Other programs may have written to the terminal in the meantime, so the next refresh
    // repaints everything instead of trusting curses' record of the screen.
    clearok(curscr, TRUE);
    if (refresh() == ERR) return unexpected(std::string("screen refresh failed"));
    // Back from the shell the terminal still sends cursor keys in its normal mode, which the key
    // table does not know; ncurses would switch it to keypad mode only at the next read, so a key
    // pressed before that would arrive as Esc and two characters. Switch now.
    keypad(stdscr, TRUE);
    // Terminals report wheel turns as presses of button 4 (up) and button 5 (down); other buttons
    // are not asked for.
    mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    // A terminal without cursor control draws all the same.
    curs_set(0);
    if (std::fflush(stdout) != 0) return unexpected(errno_text(errno));
    return {};
  }

  Status leave_screen() override {
    if (screen_ == nullptr || !on_screen_) return {};
    curs_set(1);
    mousemask(0, nullptr);
    // Has to run before endwin, while the program's modes are still in force, or enter_screen
    // would restore the shell's modes.
    def_prog_mode();
    if (endwin() == ERR) return unexpected(std::string("endwin failed"));
    // Cleared only after endwin succeeded; after a failure both leave_screen and close try again.
    on_screen_ = false;
    if (std::fflush(stdout) != 0) return unexpected(errno_text(errno));
    return {};
  }

  Result<Size, std::string> size() override {
    if (screen_ == nullptr) return unexpected(std::string("the screen is not open"));
    int height = 0;
    int width = 0;
    getmaxyx(stdscr, height, width);
    return Size{clamp(width), clamp(height)};
  }

  Status draw(const std::vector<CellUpdate>& updates) override {
    if (screen_ == nullptr) return unexpected(std::string("the screen is not open"));
    for (const CellUpdate& update : updates) {
      wchar_t text[2] = {static_cast<wchar_t>(update.cell.symbol), L'\0'};
      const auto [attributes, pair] = attributes_of(update.cell.style);
      cchar_t cell{};
      // A symbol curses cannot turn into a cell is skipped, and the remaining updates are still
      // drawn.
      if (setcchar(&cell, text, attributes, pair, nullptr) == ERR) continue;
      // The bottom-right cell reports an error once the cursor cannot advance; it is drawn anyway.
      mvwadd_wch(stdscr, update.y, update.x, &cell);
    }
    return {};
  }

  Status flush() override {
    if (screen_ == nullptr) return unexpected(std::string("the screen is not open"));
    // draw changes only stdscr. wnoutrefresh copies that to curses' virtual screen, and doupdate
    // sends the terminal what differs.
    if (wnoutrefresh(stdscr) == ERR || doupdate() == ERR) return unexpected(std::string("screen update failed"));
    return {};
  }

  Status clear() override {
    if (screen_ == nullptr) return unexpected(std::string("the screen is not open"));
    if (werase(stdscr) == ERR) return unexpected(std::string("screen erase failed"));
    // Makes the flush below repaint the whole terminal, which also removes output curses knows
    // nothing of.
    clearok(curscr, TRUE);
    return flush();
  }

  Status show_cursor() override {
    if (screen_ != nullptr) curs_set(1);
    return {};
  }

  Status hide_cursor() override {
    if (screen_ != nullptr) curs_set(0);
    return {};
  }

  std::optional<InputEvent> poll_input() override {
    if (screen_ == nullptr) return std::nullopt;
    wint_t ch = 0;
    const int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return std::nullopt;
    if (kind == KEY_CODE_YES) return special_key(static_cast<int>(ch));
    if (ch == 27) {
      // Esc followed at once by another key is that key with Alt.
      wint_t next = 0;
      const int follow = wget_wch(stdscr, &next);
      if (follow == KEY_CODE_YES) {
        // A resize or a wheel turn is no key: it is read again on the next poll, after the Esc.
        if (next == KEY_RESIZE || next == KEY_MOUSE) {
          ungetch(static_cast<int>(next));
          return key(KeyCode::Esc);
        }
        auto event = special_key(static_cast<int>(next));
        if (event) event->key = with_alt(event->key);
        return event;
      }
      // Esc then x gives x with alt set. When nothing follows, or a second Esc does, one plain Esc
      // is reported.
      if (follow == OK && next != 27) return key_event(with_alt(key_of_character(static_cast<char32_t>(next))));
      return key(KeyCode::Esc);
    }
    return key_event(key_of_character(static_cast<char32_t>(ch)));
  }

  // Can be called repeatedly, since screen_ is null after the first time; the destructor relies on
  // this. endwin is skipped after leave_screen, which has already given the terminal back.
  void close() noexcept override {
    if (screen_ == nullptr) return;
    if (on_screen_) {
      curs_set(1);
      endwin();
      on_screen_ = false;
    }
    delscreen(screen_);
    screen_ = nullptr;
  }

 private:
  static std::uint16_t clamp(int n) { return static_cast<std::uint16_t>(n < 0 ? 0 : (n > 0xFFFF ? 0xFFFF : n)); }

  static InputEvent key(KeyCode code) {
    InputEvent event;
    event.key.code = code;
    return event;
  }

  static InputEvent key_event(KeyEvent key) {
    InputEvent event;
    event.key = key;
    return event;
  }

  // Codes without a KeyCode give nullopt, which the caller of poll_input cannot tell from no input
  // at all.
  static std::optional<InputEvent> special_key(int code) {
    switch (code) {
      case KEY_UP: return key(KeyCode::Up);
      case KEY_DOWN: return key(KeyCode::Down);
      case KEY_LEFT: return key(KeyCode::Left);
      case KEY_RIGHT: return key(KeyCode::Right);
      case KEY_HOME: return key(KeyCode::Home);
      case KEY_END: return key(KeyCode::End);
      case KEY_PPAGE: return key(KeyCode::PageUp);
      case KEY_NPAGE: return key(KeyCode::PageDown);
      case KEY_DC: return key(KeyCode::Delete);
      case KEY_BTAB: return key(KeyCode::BackTab);
      case KEY_BACKSPACE: return key(KeyCode::Backspace);
      case KEY_ENTER: return key(KeyCode::Enter);
      case KEY_RESIZE: {
        InputEvent event;
        event.kind = InputEvent::Kind::Resize;
        return event;
      }
      case KEY_MOUSE: {
        MEVENT mouse{};
        // KEY_MOUSE only announces an event; getmouse takes it off the queue and says which button
        // it was.
        if (getmouse(&mouse) != OK) return std::nullopt;
        InputEvent event;
        if ((mouse.bstate & BUTTON4_PRESSED) != 0) {
          event.kind = InputEvent::Kind::ScrollUp;
          return event;
        }
        if ((mouse.bstate & BUTTON5_PRESSED) != 0) {
          event.kind = InputEvent::Kind::ScrollDown;
          return event;
        }
        return std::nullopt;
      }
      default: return std::nullopt;
    }
  }

  // Foreground colours on the terminal's default background, one pair per colour. Dark grey is
  // colour 8 where the terminal has 16 colours, else bold black.
  void setup_colors() {
    colors_ = false;
    if (no_color_ || !has_colors()) return;
    if (start_color() == ERR) return;
    // Makes -1 valid in init_pair below as the terminal's default background.
    use_default_colors();
    const short grey = COLORS >= 16 ? short{8} : short{COLOR_BLACK};
    grey_is_bold_ = COLORS < 16;
    // The order has to follow the Color enum, because entry i becomes pair kFirstPair + i: Red,
    // value 1, is pair 2.
    const short palette[kColorCount] = {COLOR_BLACK,   COLOR_RED,  COLOR_GREEN, COLOR_YELLOW, COLOR_BLUE,
                                        COLOR_MAGENTA, COLOR_CYAN, COLOR_WHITE, grey};
    for (int i = 0; i < kColorCount; ++i) init_pair(static_cast<short>(kFirstPair + i), palette[i], -1);
    colors_ = true;
  }

  std::pair<attr_t, short> attributes_of(const Style& style) const {
    attr_t attributes = A_NORMAL;
    short pair = 0;
    if (style.bold) attributes |= A_BOLD;
    if (style.reversed) attributes |= A_REVERSE;
    // Without colours the pair stays 0, the terminal's default, while bold and reverse still
    // apply.
    if (colors_ && style.fg) {
      pair = static_cast<short>(kFirstPair + static_cast<int>(*style.fg));
      if (*style.fg == Color::DarkGray && grey_is_bold_) attributes |= A_BOLD;
    }
    return {attributes, pair};
  }

  // Empty until enable_raw_mode has read the terminal's mode; until then disable_raw_mode does
  // nothing.
  std::optional<termios> original_;
  SCREEN* screen_ = nullptr;
  bool no_color_ = false;
  bool colors_ = false;
  bool grey_is_bold_ = false;
  // False between leave_screen and enter_screen, although screen_ still exists then.
  bool on_screen_ = false;
};

}  // namespace

std::unique_ptr<TerminalDevice> make_ncurses_device(bool no_color) { return std::make_unique<NcursesDevice>(no_color); }

}  // namespace wexo::tui::toolkit
