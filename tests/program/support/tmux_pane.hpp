#pragma once
// A tmux server of the test's own, with one window "w" running a plain shell on a terminal of type
// xterm-256color: the end-to-end tests of the terminal UI type commands there and read the screen.
//
//   Pane pane(home);
//   ASSERT_TRUE(pane.start(200, 45)) << pane.last();
//   pane.type("wexo");
//   ASSERT_FALSE(pane.wait_for_text(" AGENTS ").empty()) << pane.last();

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.hpp"

namespace wexo::testing {

inline constexpr const char* kTmux = "/usr/bin/tmux";

class Pane {
 public:
  explicit Pane(const std::filesystem::path& folder) : socket_((folder / "tmux.sock").string()) {}
  ~Pane() { run({"kill-server"}); }

  ProcessOutcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return run_process(kTmux, args);
  }
  bool start(int width, int height) {
    const std::string shell = "env -u CI TERM=xterm-256color PS1='$ ' /bin/sh";
    const auto started =
        run({"new-session", "-d", "-s", "w", "-x", std::to_string(width), "-y", std::to_string(height), shell});
    return started.exit_status == 0 &&
           !wait_for([](const std::string& text) { return text.find('$') != std::string::npos; }).empty();
  }
  void type(const std::string& line) { run({"send-keys", "-t", "w", line, "Enter"}); }
  void press(const std::string& key) { run({"send-keys", "-t", "w", key}); }
  std::string capture() { return run({"capture-pane", "-p", "-J", "-t", "w"}).out; }
  // Polls the pane until `found` holds, for up to `limit`; the last capture, or empty when it never held.
  template <typename Found>
  std::string wait_for(Found found, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string text = capture();
      if (found(text)) return text;
      if (std::chrono::steady_clock::now() > give_up) {
        last_ = std::move(text);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::string wait_for_text(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return wait_for([&](const std::string& text) { return text.find(needle) != std::string::npos; }, limit);
  }
  // What the pane showed when the last wait gave up.
  const std::string& last() const { return last_; }

 private:
  std::string socket_;
  std::string last_;
};

}  // namespace wexo::testing
