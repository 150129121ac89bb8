// The external editor: which command the environment names, and running it without a shell on a
// path, with its exit status in the error text.
#include "cli/tui/editor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform/env.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::tui {
namespace tui_editor_test {

namespace fs = std::filesystem;

// A VISUAL that is blank or not valid UTF-8 counts as not set and EDITOR is tried next; when
// neither gives a usable value the answer is "vi". Blankness decides only whether a value is used,
// so " code --wait " comes back with its outer spaces.
TEST(TuiEditor, ResolveTakesVisualThenEditorThenVi) {
  struct Case {
    // nullopt leaves the variable unset, which is a different input from the empty string, though
    // both end at the next choice.
    std::optional<std::string> visual, editor;
    std::string expected;
  };
  const Case cases[] = {
      {" \t ", "nano -w", "nano -w"},      // blank VISUAL falls through to EDITOR
      {std::nullopt, std::nullopt, "vi"},  // both unset
      {"", "", "vi"},
      {"   ", "  ", "vi"},
      {" code --wait ", "nano", " code --wait "},  // used untrimmed
      {"\xff", "nano", "nano"},                    // not UTF-8
      {std::nullopt, "ed", "ed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both variables are set in every row, nullopt included, so no row sees what the row before it
    // left behind.
    wexo::testing::EnvGuard env;
    env.set("VISUAL", c.visual);
    env.set("EDITOR", c.editor);
    EXPECT_EQ(resolve_editor_command(), c.expected);
  }
}

// Puts small shell scripts in a temporary bin directory at the front of PATH, so the tests can
// name them as bare commands, the way a user names an editor.
class TuiEditorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the writes below: an ofstream does not create missing directories, and its
    // failure to open is not checked here.
    fs::create_directories(bin());
    // Writes each of its arguments on a line of its own into args.txt beside it.
    write_program("record-args",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    write_program("exit-3", "#!/bin/sh\nexit 3\n");
    // `$$` is the script's own process id, so it dies from signal 9 and has no exit code to
    // report.
    write_program("killed", "#!/bin/sh\nkill -9 $$\n");
    // Written without write_program, so it never gets the execute permission.
    std::ofstream(bin() / "not-executable") << "#!/bin/sh\n";
    // The earlier PATH is kept behind bin(): record-args calls dirname, and one failure case runs
    // the system's `false`.
    env.set("PATH", bin().string() + ":" + env_text("PATH").value_or("/usr/bin:/bin"));
  }

  fs::path bin() const { return dir.path() / "bin"; }
  // The fallback text makes a program that never ran show up as a readable mismatch.
  std::string recorded() const {
    return read_text_file((bin() / "args.txt").string()).value_or("(no arguments recorded)");
  }
  // The stream is a temporary, closed at the end of its statement. The script is therefore
  // complete, and no longer open for writing, before it is made executable and run.
  void write_program(const std::string& name, const std::string& text) {
    const fs::path path = bin() / name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }

  wexo::testing::TempDir dir;
  wexo::testing::EnvGuard env;
};

TEST_F(TuiEditorRun, ProgramThenItsOptionsThenThePath) {
  // The space in the file name shows that the path is passed as one argument: it has to be
  // recorded on a single line.
  const std::string path = (dir.path() / "trace file.json").string();
  ASSERT_TRUE(run_external_editor("record-args -x", path).has_value());
  EXPECT_EQ(recorded(), "-x\n" + path + "\n");

  // Tabs, newlines, form feeds and carriage returns separate words as spaces do, and leading,
  // trailing or repeated ones add no empty arguments. Each run truncates args.txt, so only this
  // run is compared.
  ASSERT_TRUE(run_external_editor("\t record-args  \n-a\f-b\r ", path).has_value());
  EXPECT_EQ(recorded(), "-a\n-b\n" + path + "\n");
}

TEST_F(TuiEditorRun, NoShellReadsTheCommand) {
  const fs::path marker = dir.path() / "pwned";
  const std::string path = (dir.path() / "x.json").string();
  ASSERT_TRUE(
      run_external_editor("record-args 'a b';touch " + marker.string() + " $(touch " + marker.string() + ")", path)
          .has_value());
  // The command is split at whitespace alone, so quotes, `;` and `$(` stay ordinary characters:
  // `'a b';touch` becomes the two arguments `'a` and `b';touch`.
  EXPECT_EQ(recorded(), "'a\nb';touch\n" + marker.string() + "\n$(touch\n" + marker.string() + ")\n" + path + "\n");
  // Either `touch` would have created this file if a shell had interpreted the command.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TuiEditorRun, FailuresNameTheProgram) {
  struct Case {
    std::string command;
    std::string expected;  // the whole text, or its beginning when `prefix`
    bool prefix = false;
  };
  const std::string missing = (dir.path() / "no such" / "editor").string();
  const Case cases[] = {
      {"false", "false exited with exit code: 1"},
      {"exit-3 --flag", "exit-3 exited with exit code: 3"},
      {"killed", "killed exited with signal: 9 (SIGKILL)"},
      {"   ", "VISUAL/EDITOR does not name an executable"},
      {"", "VISUAL/EDITOR does not name an executable"},
      {" \t\r\n\f", "VISUAL/EDITOR does not name an executable"},
      {"wexo-editor-that-does-not-exist", "could not open wexo-editor-that-does-not-exist: No such file or directory"},
      // A program path with a space is split there: the first part is what cannot start.
      {missing, "could not open " + (dir.path() / "no").string() + ": ", true},
      {(bin() / "not-executable").string(), "could not open " + (bin() / "not-executable").string() + ": ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = run_external_editor(c.command, (dir.path() / "x.json").string());
    ASSERT_FALSE(result.has_value());
    if (c.prefix) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. The size
      // check below then requires some reason after the colon, without fixing its wording.
      EXPECT_EQ(result.error().rfind(c.expected, 0), 0u) << result.error();
      EXPECT_GT(result.error().size(), c.expected.size());
    } else {
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

}  // namespace tui_editor_test
}  // namespace wexo::tui
