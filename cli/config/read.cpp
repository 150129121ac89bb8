// Reading a RuntimeConfig from a parsed TOML document (a generic value tree), and the tree back.

#include <fmt/format.h>

#include "cli/config/runtime_config.hpp"
#include "cli/config/runtime_config_codec.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {
namespace {

bool has_only_utf8_strings(const Json& value) {
  if (value.is_string()) return is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_structured()) {
    for (const Json& child : value) {
      if (!has_only_utf8_strings(child)) return false;
    }
  }
  return true;
}

}  // namespace

Result<RuntimeConfig, json::JsonError> RuntimeConfig::from_toml_table(const Json& table) {
  return json::decode_record_from_value<RuntimeConfig>(table);
}

Json RuntimeConfig::to_toml_table() const { return json::to_value(*this); }

Result<Json, std::string> RuntimeConfig::to_value_tree() const {
  Json tree = to_toml_table();
  // Texts read from a document are UTF-8; only a path can hold other bytes.
  if (!has_only_utf8_strings(tree)) return unexpected(std::string("path contains invalid UTF-8 characters"));
  return tree;
}

std::string config_read_error_text(const json::JsonError& error) {
  if (error.path.empty()) return error.text();
  return fmt::format("{} at `{}`", error.text(), error.path);
}

}  // namespace wexo::cli
