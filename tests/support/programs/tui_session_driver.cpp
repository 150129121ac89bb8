// A small program for the terminal session tests: takes the terminal, draws the agents screen of a
// fixed model until the q key, and gives the terminal back. With the argument "throw" the loop
// throws on q instead, so the session is released by unwinding; with "suspend FILE" the e key
// suspends the session, writes `stty -a` of the given-back terminal to FILE, and resumes; with
// "keys FILE" every key read is appended to FILE as one line "code=N ch=HEX ctrl=0|1 alt=0|1".
//
//   tui_session_driver [quit|throw|suspend FILE|keys FILE]
// Exit status: 0 after q, 2 when the session could not be entered (its error on standard error),
// 3 when the loop threw.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/tui/terminal_session.hpp"
#include "cli/tui/view/render.hpp"
#include "common/platform/terminal.hpp"

namespace {

using namespace wexo;
using namespace wexo::tui;

TuiModel scripted_model(SteadyInstant now) {
  TuiModel model;
  model.filter = AgentFilter::All;
  cli::AgentMonitor agent;
  agent.key = cli::composite_key("scripted-agent", "");
  agent.agent_id = "scripted-agent";
  agent.agent_name = "scripted-agent";
  agent.capability = "chat";
  agent.model = "scripted-model";
  cli::InvocationMonitor invocation;
  invocation.invocation_id = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();
  invocation.seen_at = now;
  invocation.capability = "chat";
  invocation.model = "scripted-model";
  agent.running.emplace(invocation.invocation_id, invocation);
  model.selected_agent = agent.key;
  model.agents.emplace(agent.key, std::move(agent));
  return model;
}

bool is_key(const toolkit::InputEvent& event, char32_t ch) {
  return event.kind == toolkit::InputEvent::Kind::Key && event.key.code == toolkit::KeyCode::Char &&
         event.key.ch == ch && !event.key.ctrl && !event.key.alt;
}

// Gives the terminal to `stty -a`, its report going to `report_path`, and takes it back.
void suspend_for_stty(TerminalSession& session, const std::string& report_path) {
  if (auto suspended = session.suspend(); !suspended) throw std::runtime_error(suspended.error());
  const std::string command = "stty -a > '" + report_path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("stty failed");
  if (auto resumed = session.resume(); !resumed) throw std::runtime_error(resumed.error());
}

void record_key(const toolkit::InputEvent& event, const std::string& keys_path) {
  if (event.kind != toolkit::InputEvent::Kind::Key) return;
  std::FILE* file = std::fopen(keys_path.c_str(), "a");
  if (file == nullptr) throw std::runtime_error("cannot open the keys file");
  std::fprintf(file, "code=%d ch=%x ctrl=%d alt=%d\n", static_cast<int>(event.key.code),
               static_cast<unsigned>(event.key.ch), event.key.ctrl ? 1 : 0, event.key.alt ? 1 : 0);
  std::fclose(file);
}

// Draws until q; gives up after a minute so a test that lost the pane cannot hang.
void run(TerminalSession session, bool throw_on_quit, const std::string& report_path, const std::string& keys_path) {
  const bool no_color = raw_env("NO_COLOR").has_value();
  TuiModel model = scripted_model(std::chrono::steady_clock::now());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    auto drawn = session.terminal().draw([&](toolkit::Frame& frame) { view::render(frame, model, now, no_color); });
    if (!drawn) throw std::runtime_error(drawn.error());
    while (const auto event = session.poll_input()) {
      if (!keys_path.empty()) record_key(*event, keys_path);
      if (!report_path.empty() && is_key(*event, U'e')) suspend_for_stty(session, report_path);
      if (!is_key(*event, U'q')) continue;
      if (throw_on_quit) throw std::runtime_error("scripted failure");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "quit";
  const std::string report_path = mode == "suspend" && argc > 2 ? argv[2] : "";
  const std::string keys_path = mode == "keys" && argc > 2 ? argv[2] : "";
  auto entered = TerminalSession::enter();
  if (!entered) {
    std::fprintf(stderr, "%s\n", entered.error().c_str());
    return 2;
  }
  try {
    run(std::move(entered).value(), mode == "throw", report_path, keys_path);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "driver loop failed: %s\n", error.what());
    return 3;
  }
  return 0;
}
