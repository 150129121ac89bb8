#pragma once
// The program's process-wide logging set-up.

#include <optional>
#include <string>
#include <string_view>

#include "common/log/filter.hpp"

namespace wexo::cli {

// The variable whose directives replace the built-in filter ("info,wexo_server=debug"), as spdlog
// programs conventionally read it.
inline constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";

// The built-in filter: the program's targets wexo and wexo_server and the HTTP request log at info,
// everything else off.
inline constexpr std::string_view kDefaultLogFilter = "wexo=info,wexo_server=info,wexo_server::http=info";

// `directives` parsed when present and valid, else the built-in filter (without a message).
log::LogFilter choose_log_filter(const std::optional<std::string>& directives);

// Whether log lines on standard output carry colour: only on a terminal (a file or a pipe gets plain
// text), and not when NO_COLOR is set to a non-empty value.
bool log_colour(bool stdout_terminal, const std::optional<std::string>& no_color);

// Installs the filter (from SPDLOG_LEVEL, else the built-in one) and the output: with `interactive`
// every event is formatted and dropped (the terminal UI owns the screen), otherwise it goes to
// standard output, coloured as log_colour says. Only the first call in a
// process has an effect; later ones change nothing and report nothing.
void init_logging(bool interactive);

}  // namespace wexo::cli
