// The terminal session: the order of its steps and their error texts over a scripted device, and
// the real terminal through the session driver program inside tmux.
#include "cli/tui/terminal_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/env.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::tui {
namespace tui_terminal_session_test {

using toolkit::Status;

// Records every call; the call named `failing` fails with "boom".
class ScriptedDevice final : public toolkit::TerminalDevice {
 public:
  // The log is held by reference and must outlive the device. That is how tests can read the
  // closing steps after the session, and the device with it, is gone.
  ScriptedDevice(std::vector<std::string>& log, std::string failing) : log_(log), failing_(std::move(failing)) {}

  Status enable_raw_mode() override { return step("raw on"); }
  Status disable_raw_mode() override { return step("raw off"); }
  Status open() override { return step("open"); }
  Status enter_screen() override { return step("enter screen"); }
  Status leave_screen() override { return step("leave screen"); }
  // There is never any input: these tests drive the session directly and run no loop.
  std::optional<toolkit::InputEvent> poll_input() override { return std::nullopt; }
  // Closing has no status to return, so it is only logged and cannot be made to fail.
  void close() noexcept override { log_.push_back("close"); }
  Result<toolkit::Size, std::string> size() override { return toolkit::Size{10, 5}; }
  Status draw(const std::vector<toolkit::CellUpdate>&) override { return step("draw"); }
  Status flush() override { return step("flush"); }
  Status clear() override { return step("clear"); }
  Status show_cursor() override { return step("show cursor"); }
  Status hide_cursor() override { return step("hide cursor"); }

  // Changes the failing step while a session is in use. One name at a time: the new one replaces
  // the old.
  void fail(std::string name) { failing_ = std::move(name); }

 private:
  // Logs before it fails, so a failing step shows up in the log as the last one tried.
  Status step(const char* name) {
    log_.push_back(name);
    if (failing_ == name) return unexpected(std::string("boom"));
    return {};
  }
  std::vector<std::string>& log_;
  std::string failing_;
};

using Log = std::vector<std::string>;

TEST(TuiTerminalSession, EnterNamesTheFailedStepAndUndoesWhatWasDone) {
  // The calls column shows how much is undone. A failed "raw on" leaves nothing to undo. A failed
  // "open" closes the device, then leaves raw mode. From "enter screen" on, the cursor and the
  // screen are restored first and the device is closed last.
  const struct {
    const char* failing;
    const char* error;
    Log calls;
  } cases[] = {
      {"raw on", "could not enable terminal raw mode: boom", {"raw on"}},
      {"open", "could not initialize Wexo terminal: boom", {"raw on", "open", "close", "raw off"}},
      {"enter screen",
       "could not enter Wexo terminal screen: boom",
       {"raw on", "open", "enter screen", "show cursor", "leave screen", "raw off", "close"}},
      {"clear",
       "could not clear Wexo terminal: boom",
       {"raw on", "open", "enter screen", "clear", "show cursor", "leave screen", "raw off", "close"}},
  };
  for (const auto& c : cases) {
    // A new log for each case, as the whole sequence is compared.
    Log log;
    auto session = TerminalSession::enter(std::make_unique<ScriptedDevice>(log, c.failing));
    ASSERT_FALSE(session) << c.failing;
    EXPECT_EQ(session.error(), c.error);
    EXPECT_EQ(log, c.calls) << c.failing;
  }
}

TEST(TuiTerminalSession, SuspendResumeAndReleaseRunTheirStepsInOrder) {
  Log log;
  auto device = std::make_unique<ScriptedDevice>(log, "");
  // The device moves into the session, so this pointer is good only while the session lives. Its
  // last use is inside the block.
  ScriptedDevice* script = device.get();
  {
    auto entered = TerminalSession::enter(std::move(device));
    ASSERT_TRUE(entered);
    TerminalSession session = std::move(entered).value();
    EXPECT_EQ(log, (Log{"raw on", "open", "enter screen", "clear"}));
    // The session counts the cursor as hidden although no "hide cursor" step was logged.
    EXPECT_TRUE(session.terminal().cursor_hidden());

    log.clear();
    ASSERT_TRUE(session.suspend());
    // No "close" here: the device stays open while suspended, which is why resuming has no "open"
    // either.
    EXPECT_EQ(log, (Log{"show cursor", "leave screen", "raw off"}));
    EXPECT_FALSE(session.terminal().cursor_hidden());
    log.clear();
    ASSERT_TRUE(session.resume());
    EXPECT_EQ(log, (Log{"raw on", "enter screen", "clear"}));
    EXPECT_TRUE(session.terminal().cursor_hidden());

    // Unlike entering, a failed suspend or resume undoes nothing: it stops at the failing step,
    // and the calls end there.
    const struct {
      const char* failing;
      bool suspend;
      const char* error;
      Log calls;
    } failures[] = {
        {"show cursor", true, "could not show terminal cursor: boom", {"show cursor"}},
        {"leave screen", true, "could not suspend Wexo TUI: boom", {"show cursor", "leave screen"}},
        {"raw off", true, "could not restore terminal mode: boom", {"show cursor", "leave screen", "raw off"}},
        {"raw on", false, "could not resume terminal raw mode: boom", {"raw on"}},
        {"enter screen", false, "could not resume Wexo TUI: boom", {"raw on", "enter screen"}},
        {"clear", false, "could not redraw Wexo TUI: boom", {"raw on", "enter screen", "clear"}},
    };
    for (const auto& f : failures) {
      log.clear();
      script->fail(f.failing);
      // The same session goes through all the rows. Each call begins again with its own first
      // step, whatever the failure before it left behind: "show cursor" is logged in all three
      // suspend rows.
      const auto outcome = f.suspend ? session.suspend() : session.resume();
      ASSERT_FALSE(outcome) << f.failing;
      EXPECT_EQ(outcome.error(), f.error);
      EXPECT_EQ(log, f.calls) << f.failing;
    }
    // Releasing with the cursor step failing skips leaving the screen but still leaves raw mode.
    script->fail("show cursor");
    log.clear();
  }
  // The log was cleared inside the block, so these are the steps of the destructor alone.
  EXPECT_EQ(log, (Log{"show cursor", "raw off", "close"}));
}

TEST(TuiTerminalSession, ReleaseRestoresTheTerminalWhenTheLoopUnwinds) {
  Log log;
  try {
    auto entered = TerminalSession::enter(std::make_unique<ScriptedDevice>(log, ""));
    ASSERT_TRUE(entered);
    TerminalSession session = std::move(entered).value();
    // Ownership passes on twice before the throw. Only the last holder may release, or the steps
    // below would appear more than once.
    TerminalSession moved = std::move(session);
    log.clear();
    // Leaves the scope by unwinding, so nothing but the destructors can restore the terminal.
    throw std::runtime_error("loop failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(log, (Log{"show cursor", "leave screen", "raw off", "close"}));
}

// --- The real terminal ---

TEST(TuiTerminalSession, StandardInputNotATerminalFailsAtRawMode) {
  // The test helper starts programs with standard input from /dev/null.
  const auto outcome = wexo::testing::run_process(TUI_SESSION_DRIVER_PATH, {});
  // A status of its own for a failed start. A loop that throws ends with 3 in the test further
  // down.
  EXPECT_EQ(outcome.exit_status, 2);
  // Only the start of the message is compared, because the rest is the system's error text.
  EXPECT_EQ(outcome.err.rfind("could not enable terminal raw mode: ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// An absolute path, because the tests look for it with exists(), which does not search PATH.
constexpr const char* kTmux = "/usr/bin/tmux";

// Each object has its own tmux server, with a socket in its own temporary directory, so tests do
// not touch the user's sessions or each other's.
class Tmux {
 public:
  Tmux() : socket_((dir_.path() / "tmux.sock").string()) {}
  // Runs before the members are destroyed, so the socket is still there to reach the server
  // through.
  ~Tmux() { run({"kill-server"}); }

  wexo::testing::ProcessOutcome run(std::vector<std::string> args) {
    // These options go before the tmux command: the private socket, and an empty configuration so
    // that the user's settings change nothing.
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return wexo::testing::run_process(kTmux, args);
  }
  // -J joins wrapped lines, so a long message can be found as one string. "w" is the session that
  // start_driver() creates.
  std::string capture() { return run({"capture-pane", "-p", "-J", "-t", "w"}).out; }
  // Polls the pane until `found` holds for its text, for up to 20 s; returns the last capture.
  template <typename Predicate>
  std::string wait_for(Predicate found) {
    // Kept outside the loop so that a timeout still returns the last text, which callers print
    // when their check fails.
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text = capture();
      if (found(text)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  }

 private:
  // Must stay before socket_, whose path is built from this directory in the constructor.
  wexo::testing::TempDir dir_;
  std::string socket_;
};

// The semicolon counts as a separator because `stty -a` ends some settings with one: "baud; rows
// 30;" gives baud, rows and 30.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == ';' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word may have no separator after it.
  if (!word.empty()) out.push_back(word);
  return out;
}

// Compares whole words, since a search for "echo" in the text would also find "-echo".
bool has_word(const std::string& text, const std::string& word) {
  const auto all = words(text);
  return std::find(all.begin(), all.end(), word) != all.end();
}

constexpr const char* kHeader = " project pending / dashboard unavailable / deployment pending";

// The header has to be at the very start of the pane, so a match further down does not count.
bool shows_header(const std::string& screen) { return screen.rfind(kHeader, 0) == 0; }

// Starts the driver with `arguments` in a tmux pane, followed by its exit status and `stty -a`, and
// checks the drawn agents screen.
void start_driver(Tmux& tmux, const std::string& arguments) {
  // Sets a plain prompt for the wait below to look for, and a fixed terminal type, so the result
  // does not depend on the user's shell setup.
  const std::string shell = "env -u CI TERM=xterm-256color PS1='$ ' /bin/sh";
  const auto started = tmux.run({"new-session", "-d", "-s", "w", "-x", "100", "-y", "30", shell});
  // A failed ASSERT returns from this function only, and the calling test goes on.
  ASSERT_EQ(started.exit_status, 0) << started.err;
  // Waits for the prompt, so that the command is not typed before the shell is ready for it.
  tmux.wait_for([](const std::string& text) { return text.find('$') != std::string::npos; });
  // All three commands are typed as one line. The shell runs the last two once the driver has
  // ended, and $? is then the driver's status.
  tmux.run({"send-keys", "-t", "w",
            std::string(TUI_SESSION_DRIVER_PATH) + " " + arguments + "; echo driver-exit-$?; stty -a", "Enter"});
  const std::string screen = tmux.wait_for(shows_header);
  EXPECT_TRUE(shows_header(screen)) << screen;
  EXPECT_NE(screen.find("›01  scripted-agent"), std::string::npos) << screen;
}

// Presses q and returns what the pane shows after the typed command line: the driver's messages,
// its exit line and the `stty -a` that ran after it.
std::string quit_driver(Tmux& tmux) {
  tmux.run({"send-keys", "-t", "w", "q"});
  // Waits for words from the `stty -a` report and not for the exit line, which is printed before
  // it.
  const std::string after = tmux.wait_for([](const std::string& text) {
    return text.find("speed") != std::string::npos && text.find("eol") != std::string::npos;
  });
  // The typed command line holds words of its own ("echo").
  const auto typed = after.find("stty -a");
  // If the typed line is not in the capture, npos is passed on and the whole capture is returned.
  // Otherwise the result starts at the line break after it.
  const auto next_line = typed == std::string::npos ? typed : after.find('\n', typed);
  return next_line == std::string::npos ? after : after.substr(next_line);
}

// Raw mode turns off line editing and echo. stty prints a setting that is off with a leading
// minus, so both forms are checked.
void expect_cooked(const std::string& stty, const std::string& context) {
  EXPECT_TRUE(has_word(stty, "icanon")) << context << "\n" << stty;
  EXPECT_TRUE(has_word(stty, "echo")) << context << "\n" << stty;
  EXPECT_FALSE(has_word(stty, "-icanon")) << context;
  EXPECT_FALSE(has_word(stty, "-echo")) << context;
}

TEST(TuiTerminalSession, RealTerminalIsRestoredAfterQuitAndAfterTheLoopThrows) {
  if (!std::filesystem::exists(kTmux)) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  const struct {
    const char* mode;
    const char* exit_line;
  } cases[] = {{"quit", "driver-exit-0"}, {"throw", "driver-exit-3"}};
  for (const auto& c : cases) {
    // A new server for each mode, so neither the session name nor old text in the pane can carry
    // over.
    Tmux tmux;
    start_driver(tmux, c.mode);
    const std::string after = quit_driver(tmux);
    EXPECT_NE(after.find(c.exit_line), std::string::npos) << c.mode << "\n" << after;
    expect_cooked(after, c.mode);
    if (std::string(c.mode) == "throw") {
      // The driver's message can be read in the pane because the terminal's normal screen is back.
      EXPECT_NE(after.find("driver loop failed: scripted failure"), std::string::npos) << after;
    }
  }
}

TEST(TuiTerminalSession, SuspendGivesTheTerminalBackAndResumeRedraws) {
  if (!std::filesystem::exists(kTmux)) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  wexo::testing::TempDir dir;
  // The terminal state goes to a file, as it has to be checked while the driver is still
  // suspended.
  const std::string report = (dir.path() / "stty.txt").string();
  Tmux tmux;
  start_driver(tmux, "suspend " + report);
  tmux.run({"send-keys", "-t", "w", "e"});
  std::string stty;
  // The file may be missing or only partly written at first, so it is read again until "eol" turns
  // up, for up to 20 s.
  for (int i = 0; i < 400 && (stty.empty() || stty.find("eol") == std::string::npos); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stty = read_text_file(report).value_or("");
  }
  expect_cooked(stty, "while suspended");
  // The report was written while suspended, so a header seen now was drawn after the resume.
  const std::string screen = tmux.wait_for(shows_header);
  EXPECT_TRUE(shows_header(screen)) << screen;
  const std::string after = quit_driver(tmux);
  EXPECT_NE(after.find("driver-exit-0"), std::string::npos) << after;
  expect_cooked(after, "after quit");
}

// Keys as a classic terminal sends them: Ctrl with a letter as its control byte, Alt as an Esc
// prefix, and a lone Esc after a pause.
TEST(TuiTerminalSession, RealTerminalKeysCarryTheirControlAndAltFlags) {
  if (!std::filesystem::exists(kTmux)) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  wexo::testing::TempDir dir;
  // The driver draws on the pane, so it records the keys in a file.
  const std::string keys = (dir.path() / "keys.txt").string();
  // Waits until at least this many lines are there, or 20 s have passed, and returns what it read
  // either way, so a missing key shows up in the comparison.
  const auto lines_recorded = [&keys](std::size_t count) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text = read_text_file(keys).value_or("");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  };
  Tmux tmux;
  start_driver(tmux, "keys " + keys);
  tmux.run({"send-keys", "-t", "w", "C-c", "C-b", "M-x", "M-C-c", "C", "Enter", "BSpace", "Up"});
  // All eight keys must be recorded before Esc is sent.
  lines_recorded(8);
  tmux.run({"send-keys", "-t", "w", "Escape"});
  // The pause that makes Esc a key of its own. With q right behind it, the two bytes could be read
  // as Alt-q.
  lines_recorded(9);
  const std::string after = quit_driver(tmux);
  EXPECT_NE(after.find("driver-exit-0"), std::string::npos) << after;
  // ch is in hexadecimal: Ctrl-C arrives as the byte 03 and is recorded as 63, the letter c, with
  // the control flag set. The tenth line is the q that quit_driver() sent.
  EXPECT_EQ(lines_recorded(10),
            "code=0 ch=63 ctrl=1 alt=0\n"    // Ctrl-C
            "code=0 ch=62 ctrl=1 alt=0\n"    // Ctrl-B
            "code=0 ch=78 ctrl=0 alt=1\n"    // Alt-x
            "code=0 ch=63 ctrl=1 alt=1\n"    // Ctrl-Alt-C
            "code=0 ch=43 ctrl=0 alt=0\n"    // C
            "code=1 ch=0 ctrl=0 alt=0\n"     // Enter
            "code=3 ch=0 ctrl=0 alt=0\n"     // Backspace
            "code=6 ch=0 ctrl=0 alt=0\n"     // Up
            "code=2 ch=0 ctrl=0 alt=0\n"     // Esc
            "code=0 ch=71 ctrl=0 alt=0\n");  // q
}

}  // namespace tui_terminal_session_test
}  // namespace wexo::tui
