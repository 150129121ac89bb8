// -c/--config overrides on the configuration's value tree.

#include "cli/config/overrides.hpp"

#include <cmath>

#include "cli/config/toml_document.hpp"
#include "cli/config/validate.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {
namespace {

// Overrides are edits to a value tree built from the configuration, and the records are rebuilt
// from that tree afterwards. apply_config_overrides takes the texts in order, splits each with
// parse_config_override and stores its value with set_override_value, so a later text for the same
// key wins. Key names and value types are checked only once all the texts are in, which lets
// several overrides together build a table that would be incomplete after the first.
constexpr std::string_view kDottedPath = "configuration override must use a non-empty dotted path";
constexpr std::string_view kNotUtf8 = "configuration override must be UTF-8 text";

// A value with a float that is not finite has no place in the tree.
bool is_tree_value(const Json& value) {
  // TOML has inf and nan, so x=inf parses as a float, is refused here and ends up as the string
  // "inf".
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& child : value) {
      if (!is_tree_value(child)) return false;
    }
  }
  return true;
}

Json override_value(std::string_view text) {
  std::string document = "value = ";
  document += text;
  if (auto parsed = parse_toml_document(document)) {
    if (auto it = parsed->find("value"); it != parsed->end() && is_tree_value(*it)) return std::move(*it);
  }
  const std::size_t first = text.find_first_not_of("'\"");
  // Nothing but quotes, or no text at all as in "key=", gives an empty string.
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of("'\"");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Result<ConfigOverride, std::string> parse_config_override(std::string_view text) {
  // A configuration file is UTF-8 by definition; an override that is not could neither be written
  // back nor compared with what the file holds.
  if (!is_valid_utf8(text)) return unexpected(std::string(kNotUtf8));
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return unexpected(std::string("configuration override must use key=value"));
  }
  const std::string_view key = trim_whitespace(text.substr(0, equals));
  if (key.empty()) return unexpected(std::string(kDottedPath));
  ConfigOverride result;
  for (std::size_t start = 0;;) {
    const std::size_t dot = key.find('.', start);
    // For "server.address" the first dot is at 6, giving "server"; the next search starts at 7,
    // finds no dot and takes the rest. Quotes do not protect a dot.
    const std::string_view segment = key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (trim_whitespace(segment).empty()) return unexpected(std::string(kDottedPath));
    result.path.emplace_back(segment);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  result.value = override_value(trim_whitespace(text.substr(equals + 1)));
  return result;
}

Result<void, std::string> set_override_value(Json& tree, std::span<const std::string> path, Json value) {
  if (path.empty()) return unexpected(std::string("configuration override path must not be empty"));
  Json* node = &tree;
  for (const std::string& segment : path) {
    // Lists are not indexed: a step into an array replaces the whole array with an object. An
    // entry just created by the line below is null and becomes an object here on the next step.
    if (!node->is_object()) *node = Json::object();
    node = &(*node)[segment];
  }
  *node = std::move(value);
  return {};
}

Result<RuntimeConfig, std::string> apply_config_overrides(const std::filesystem::path& config_path,
                                                          const RuntimeConfig& config,
                                                          std::span<const std::string> overrides,
                                                          const HostResolver& resolver) {
  auto tree = config.to_value_tree();
  if (!tree) return unexpected("Wexo runtime configuration could not be encoded: " + tree.error());
  for (const std::string& text : overrides) {
    WEXO_TRY(ConfigOverride item, parse_config_override(text));
    WEXO_CHECK(set_override_value(*tree, item.path, std::move(item.value)));
  }
  auto rebuilt = RuntimeConfig::from_toml_table(*tree);
  if (!rebuilt) {
    return unexpected("Wexo runtime configuration is invalid after applying -c/--config: " +
                      config_read_error_text(rebuilt.error()));
  }
  // The tree carries no App id, so the rebuilt configuration would lose it without this copy.
  rebuilt->app_id = config.app_id;
  auto valid = validate_runtime_config(config_path, std::move(*rebuilt), resolver);
  if (!valid) return unexpected(valid.error() + " after applying -c/--config");
  return std::move(*valid);
}

}  // namespace wexo::cli
