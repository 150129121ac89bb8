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
  std::string_view path = error.path;
  // An unknown key is named by the message already: the path shows the table that holds it, so the
  // key (which can be long, if cut) appears once.
  for (std::size_t start = 0; start < path.size(); ++start) {
    if (start != 0 && path[start - 1] != '.') continue;
    const std::string named = fmt::format("unknown field `{}`,", path.substr(start));
    if (error.message.starts_with(named)) {
      path = path.substr(0, start == 0 ? 0 : start - 1);
      break;
    }
  }
  if (path.empty()) return error.text();
  return fmt::format("{} at `{}`", error.text(), path);
}

}  // namespace wexo::cli
