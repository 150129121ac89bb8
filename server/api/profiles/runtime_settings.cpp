#include "server/api/profiles/runtime_settings.hpp"

#include <string>

namespace wexo::server::api {

Json runtime_settings_from_config(const Json& config) {
  Json settings = Json::object();
  if (!config.is_object()) return settings;
  // Fourteen lookups: the rest of the configuration is neither walked nor copied.
  for (std::string_view key : kRuntimeSettingKeys) {
    const auto member = config.find(key);
    if (member == config.end()) continue;
    if (member->is_boolean() || member->is_number() || member->is_string()) {
      settings.emplace(std::string(key), *member);
    }
  }
  return settings;
}

}  // namespace wexo::server::api
