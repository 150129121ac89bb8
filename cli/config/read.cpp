// Reading a RuntimeConfig from a parsed TOML document (a generic value tree).

#include "cli/config/runtime_config.hpp"
#include "cli/config/runtime_config_codec.hpp"

namespace wexo::cli {

Result<RuntimeConfig, json::JsonError> RuntimeConfig::from_toml_table(const Json& table) {
  return json::decode_record_from_value<RuntimeConfig>(table);
}

Json RuntimeConfig::to_toml_table() const { return json::to_value(*this); }

}  // namespace wexo::cli
