/*
 * Reads typed settings through a given lookup and turns bad values into messages that name the
 * variable. Text and secrets go through read_env_setting, which also accepts a file; integers and
 * booleans ask the lookup directly.
 */
#include "server/settings/env_settings.hpp"

#include <charconv>

#include <fmt/format.h>

#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"

namespace wexo::server {
namespace {

constexpr std::size_t kMinSecretBytes = 16;
constexpr std::size_t kMaxSecretBytes = 512;

}  // namespace

Result<std::optional<std::string>, std::string> read_env_setting(std::string_view name, const EnvLookup& lookup) {
  return read_env_or_file(name, lookup);
}

Result<std::string, std::string> read_secret_setting(std::string_view name, DeploymentMode mode,
                                                     const EnvLookup& lookup, const LocalSecretDefault& local_default) {
  WEXO_TRY(std::optional<std::string> value, read_env_setting(name, lookup));
  if (!value) {
    if (mode == DeploymentMode::self_hosted) {
      return unexpected(fmt::format("{} is required for self-hosted deployments", name));
    }
    // The default is asked for only here, so a configured secret never calls it; its failure is
    // returned as it is.
    WEXO_TRY(value, local_default());
  }
  // Runs on defaults too, so a local secret that is too short is refused like a configured one.
  if (!is_printable_text(*value, kMinSecretBytes, kMaxSecretBytes)) {
    return unexpected(fmt::format("{} must contain 16-512 printable characters", name));
  }
  return std::move(*value);
}

Result<std::uint64_t, std::string> read_bounded_integer_setting(std::string_view name, std::uint64_t fallback,
                                                                std::uint64_t minimum, std::uint64_t maximum,
                                                                const EnvLookup& lookup) {
  const std::optional<std::string> raw = lookup(std::string(name));
  // The fallback is returned without the range check, so callers must pass one that fits.
  if (!raw) return fallback;
  std::string_view text = trim_whitespace(*raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The first character must be a digit, so "++5" and "-5" fail, as does a blank value. The end
  // test refuses "30s", and a number above 64 bits sets error, so it is reported as not an integer
  // rather than out of range.
  if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() ||
      end != text.data() + text.size()) {
    return unexpected(fmt::format("{} must be an integer", name));
  }
  if (number < minimum || number > maximum) {
    return unexpected(fmt::format("{} must be between {} and {}", name, minimum, maximum));
  }
  return number;
}

Result<bool, std::string> read_bool_setting(std::string_view name, bool fallback, const EnvLookup& lookup) {
  const std::optional<std::string> raw = lookup(std::string(name));
  if (!raw) return fallback;
  const std::string_view text = trim_whitespace(*raw);
  // Blank means unset here, whereas the integer reader rejects it.
  if (text.empty()) return fallback;
  if (text == "true") return true;
  if (text == "false") return false;
  return unexpected(fmt::format("{} must be true or false", name));
}

}  // namespace wexo::server
