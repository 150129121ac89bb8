#pragma once
// Whether the program's standard output is a terminal (not a file or a pipe).

namespace wexo {

bool stdout_is_terminal();

}  // namespace wexo
