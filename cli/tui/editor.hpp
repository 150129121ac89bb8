#pragma once
// The external editor that the trace inspector's E key opens on a Trace export: which program the
// environment names, and running it on a file with the terminal handed over to it.
//
//   const std::string command = resolve_editor_command();            // VISUAL, else EDITOR, else "vi"
//   auto done = run_external_editor(command, "/tmp/wexo-trace-...-0.json");
//   if (!done) status_line = done.error();                           // "vi exited with exit code: 1"

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::tui {

// The value of VISUAL when it is set, UTF-8 and not blank, else of EDITOR under the same rule, else
// "vi". The chosen value is returned untrimmed.
std::string resolve_editor_command();

// Splits `command` at ASCII white space (no quoting), starts the first word as the program (looked
// up on PATH, no shell) with the other words and then `path` as its arguments and the standard
// streams of this process, and blocks until it exits. Errors: "VISUAL/EDITOR does not name an
// executable", "could not open <program>: <error>", "<program> exited with exit code: <code>".
Result<void, std::string> run_external_editor(std::string_view command, const std::string& path);

}  // namespace wexo::tui
