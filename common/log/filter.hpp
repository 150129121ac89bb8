#pragma once
// Which log events pass, by target and level, from directives such as "info,wexo_server=debug".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wexo::log {

// In increasing severity; `off` passes nothing.
enum class Level { trace, debug, info, warn, error, off };

// Reads "trace", "debug", "info", "warn", "error" or "off" in any letter case.
std::optional<Level> parse_level(std::string_view text);

class LogFilter {
 public:
  // Passes nothing.
  LogFilter() = default;

  // Comma-separated directives, white space around each ignored, empty ones skipped:
  //   LEVEL          the level of every target no other directive names
  //   TARGET=LEVEL   the level of TARGET and of every target that begins with it
  //   TARGET         the same as TARGET=trace
  // A later directive for the same target (or a later bare level) replaces an earlier one.
  // Fails with "invalid log level `x` in `directive`" or "invalid filter directive `directive`".
  static Result<LogFilter, std::string> parse(std::string_view directives);

  // The level of the longest directive target that `target` begins with (plain text prefix, so
  // "wexo" also covers "wexo_server" and "wexo::gateway"); else the bare level; else off.
  Level level_for(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const { return level != Level::off && level >= level_for(target); }

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  std::vector<Directive> directives_;
  std::optional<Level> fallback_;
};

}  // namespace wexo::log
