/*
 * Looks a setting up as a variable first and as a file named by a variable second. Absence is kept
 * apart from failure until a file has been named; from then on a missing, unreadable or blank file
 * is an error, so a mistyped path does not pass for an unset setting.
 */
#include "common/platform/env.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/platform/file_read.hpp"
#include "common/text/unicode.hpp"

namespace wexo {

std::optional<std::string> env_text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<std::string, std::string> read_text_file(const std::string& path) {
  WEXO_TRY(auto content, read_text_file_if_exists(path));
  // The missing file came back as an empty optional without an error text, so the text for ENOENT
  // is made here.
  if (!content) return unexpected(std::string(std::strerror(ENOENT)));
  return std::move(*content);
}

Result<std::optional<std::string>, std::string> read_env_or_file(std::string_view name) {
  return read_env_or_file(name, env_text);
}

Result<std::optional<std::string>, std::string> read_env_or_file(std::string_view name, const EnvLookup& lookup) {
  const std::string variable(name);
  if (auto value = trim_optional_text(lookup(variable))) return value;
  const std::string file_variable = variable + "_FILE";
  const auto file = trim_optional_text(lookup(file_variable));
  if (!file) return std::optional<std::string>();
  auto content = read_text_file(*file);
  if (!content) return unexpected(file_variable + " could not be read: " + content.error());
  auto trimmed = trim_optional_text(*content);
  if (!trimmed) return unexpected(file_variable + " is empty");
  return trimmed;
}

}  // namespace wexo
