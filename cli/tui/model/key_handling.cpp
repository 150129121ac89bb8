// The key map of the terminal UI: the pairing panel and the quit confirmation take keys first, then
// search editing, then Ctrl-C, then the table of the open screen.
#include <algorithm>
#include <cstdint>

#include "cli/tui/model/cursor.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "common/text/unicode.hpp"

namespace wexo::tui {
namespace {

using toolkit::KeyCode;
using toolkit::KeyEvent;

constexpr std::uint8_t kTabCount = 5;

bool is_char(const KeyEvent& key, char32_t ch) { return key.code == KeyCode::Char && key.ch == ch; }

// A letter key in either case ('a' to 'z' given in lower case).
bool is_letter(const KeyEvent& key, char lower) {
  return key.code == KeyCode::Char &&
         (key.ch == static_cast<char32_t>(lower) || key.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}

// A character that can stand in the search text: a Unicode scalar value that is not a C0 control
// or DEL (a line break in the text would reach the terminal).
bool is_text_character(char32_t ch) {
  return ch >= 0x20 && ch != 0x7F && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

// Removes the last UTF-8 character of `text`, however many bytes it takes.
void pop_last_character(std::string& text) {
  if (text.empty()) return;
  std::size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.erase(end);
}

// `selection` moved by `offset`, saturating, then limited to the last of `size` rows (0 when none).
std::uint64_t moved_row(std::uint64_t selection, std::int64_t offset, std::size_t size) {
  return size == 0 ? 0 : moved_index(static_cast<std::size_t>(selection), offset, size);
}

// The actions every screen shares: B, O and P.
std::optional<TuiAction> common_action(const KeyEvent& key) {
  if (is_letter(key, 'b')) return TuiAction::OpenDashboard;
  if (is_letter(key, 'o')) return TuiAction::Optimize;
  if (is_letter(key, 'p')) return TuiAction::PairDevice;
  return std::nullopt;
}

}  // namespace

TuiAction TuiModel::handle_key(const KeyEvent& key, SteadyInstant now) {
  if (pairing_panel) {
    if (is_letter(key, 'p') || key.code == KeyCode::Esc) pairing_panel.reset();
    return TuiAction::None;
  }

  if (confirm_quit) {
    if (is_letter(key, 'y')) return TuiAction::Quit;
    if (is_letter(key, 'n') || key.code == KeyCode::Esc) confirm_quit = false;
    return TuiAction::None;
  }

  if (search_editing) {
    switch (key.code) {
      case KeyCode::Backspace:
        pop_last_character(search_text);
        apply_search(now);
        break;
      case KeyCode::Char:
        if (!key.ctrl && !key.alt && is_text_character(key.ch)) {
          append_utf8(search_text, key.ch);
          apply_search(now);
        }
        break;
      case KeyCode::Enter: search_editing = false; break;
      case KeyCode::Esc:
        search_text.clear();
        search_editing = false;
        break;
      default: break;
    }
    return TuiAction::None;
  }

  const auto quit_rule = [this] {
    if (running_invocation_count() > 0 || optimization_running || route_override_active) {
      confirm_quit = true;
      return TuiAction::None;
    }
    return TuiAction::Quit;
  };

  if (key.ctrl && is_char(key, U'c')) return quit_rule();
  if (is_letter(key, 'q')) return quit_rule();
  if (auto action = common_action(key)) return *action;

  if (std::holds_alternative<screen::Agents>(screen)) {
    switch (key.code) {
      case KeyCode::Up: move_agent_selection(-1, now); break;
      case KeyCode::Down: move_agent_selection(1, now); break;
      case KeyCode::PageUp: move_agent_selection(-10, now); break;
      case KeyCode::PageDown: move_agent_selection(10, now); break;
      case KeyCode::Enter:
      case KeyCode::Right: open_selected_agent(); break;
      default:
        if (is_char(key, U'/')) {
          search_editing = true;
        } else if (is_letter(key, 'f')) {
          filter = next_filter(filter);
          refresh_agent_list(now);
        } else if (is_letter(key, 's')) {
          sort = next_sort(sort);
          refresh_agent_list(now);
        }
        break;
    }
  } else if (std::holds_alternative<screen::AgentDetail>(screen)) {
    switch (key.code) {
      case KeyCode::Up: move_invocation_selection(-1); break;
      case KeyCode::Down: move_invocation_selection(1); break;
      case KeyCode::PageUp: move_invocation_selection(-10); break;
      case KeyCode::PageDown: move_invocation_selection(10); break;
      case KeyCode::Enter:
      case KeyCode::Right: open_selected_invocation(); break;
      case KeyCode::Left:
      case KeyCode::Esc: navigate_back(); break;
      default: break;
    }
  } else if (auto* inspector = std::get_if<screen::TraceInspector>(&screen)) {
    switch (key.code) {
      case KeyCode::Up: move_observation_selection(-1); break;
      case KeyCode::Down: move_observation_selection(1); break;
      case KeyCode::PageUp: move_observation_selection(-8); break;
      case KeyCode::PageDown: move_observation_selection(8); break;
      case KeyCode::Enter:
      case KeyCode::Right: inspect_selected_observation(); break;
      case KeyCode::Left:
      case KeyCode::Esc: navigate_back(); break;
      case KeyCode::Tab:
        inspector->tab = static_cast<std::uint8_t>((inspector->tab + 1) % kTabCount);
        detail_scroll = 0;
        break;
      default:
        if (is_char(key, U'/')) {
          search_editing = true;
        } else if (is_letter(key, 'j')) {
          detail_scroll = static_cast<std::uint16_t>(std::min<unsigned>(detail_scroll + 3u, UINT16_MAX));
        } else if (is_letter(key, 'k')) {
          detail_scroll = static_cast<std::uint16_t>(detail_scroll > 3 ? detail_scroll - 3 : 0);
        } else if (is_letter(key, 't')) {
          inspector->timeline = !inspector->timeline;
        } else if (is_letter(key, 'e')) {
          return TuiAction::OpenEditor;
        }
        break;
    }
  } else if (std::holds_alternative<screen::Optimize>(screen)) {
    const std::size_t rows = measured_combinations.size();
    const std::size_t excluded = excluded_candidates.size();
    switch (key.code) {
      case KeyCode::Up: optimize_selection = moved_row(optimize_selection, -1, rows); break;
      case KeyCode::Down: optimize_selection = moved_row(optimize_selection, 1, rows); break;
      case KeyCode::PageUp: optimize_selection = moved_row(optimize_selection, -8, rows); break;
      case KeyCode::PageDown: optimize_selection = moved_row(optimize_selection, 8, rows); break;
      case KeyCode::Left:
      case KeyCode::Esc: navigate_back(); break;
      default:
        if (is_char(key, U'[')) {
          exclusion_selection = moved_row(exclusion_selection, -1, excluded);
        } else if (is_char(key, U']')) {
          exclusion_selection = moved_row(exclusion_selection, 1, excluded);
        } else if (is_letter(key, 'a')) {
          return TuiAction::ActivatePlan;
        } else if (is_letter(key, 'u')) {
          return TuiAction::UndoPlan;
        }
        break;
    }
  }
  return TuiAction::None;
}

}  // namespace wexo::tui
