/*
 * Turns a directive string into a list of per-target levels plus one optional fallback, and later
 * picks the level that applies to a target. Parsing stops at the first malformed item and returns
 * its message, so a caller gets a complete filter or an error. Each target is stored once, so two
 * matching directives cannot tie for longest prefix in the lookup.
 */
#include "common/log/filter.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace wexo::log {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view spaces = " \t\r\n\f\v";
  auto first = text.find_first_not_of(spaces);
  // White space alone ends here; `substr` would throw on a start of `npos`.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// Only `a` is lowered, and only its ASCII letters, so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, bytes of non-ASCII UTF-8 stay above the space and are accepted.
    if (byte <= ' ' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
      {"trace", Level::trace},
      {"debug", Level::debug},
      {"info", Level::info},
      {"warn", Level::warn},
      {"error", Level::error},
      {"off", Level::off},
  }};
  for (const auto& [name, level] : names) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

Result<LogFilter, std::string> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  auto set = [&filter](std::string_view target, Level level) {
    for (auto& directive : filter.directives_) {
      if (directive.target == target) {
        directive.level = level;
        return;
      }
    }
    filter.directives_.push_back({std::string(target), level});
  };
  while (!directives.empty()) {
    auto comma = directives.find(',');
    std::string_view item = trim(directives.substr(0, comma));
    // Without a comma the item was the whole rest, so the empty view ends the loop.
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;

    auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      // Level names win over targets: a bare "debug" sets the fallback, while "debug=info" names a
      // target.
      if (auto level = parse_level(item)) {
        filter.fallback_ = *level;
      } else if (valid_target(item)) {
        set(item, Level::trace);
      } else {
        return unexpected(fmt::format("invalid filter directive `{}`", item));
      }
      continue;
    }
    std::string_view target = trim(item.substr(0, equals));
    std::string_view level_text = trim(item.substr(equals + 1));
    if (!valid_target(target)) return unexpected(fmt::format("invalid filter directive `{}`", item));
    auto level = parse_level(level_text);
    if (!level) return unexpected(fmt::format("invalid log level `{}` in `{}`", level_text, item));
    set(target, *level);
  }
  return filter;
}

Level LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // With "wexo=info,wexo_server=debug", the target "wexo_server::http" matches both; 11
    // characters beat 4, giving debug.
    if (target.starts_with(directive.target) && (!best || directive.target.size() > best->target.size())) {
      best = &directive;
    }
  }
  if (best) return best->level;
  return fallback_.value_or(Level::off);
}

}  // namespace wexo::log
