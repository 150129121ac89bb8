#include "gateway/control/runtime_extension_manifest.hpp"

namespace wexo::control {

Result<RuntimeExtensionManifest, json::JsonError> parse_runtime_extension_manifest(std::string_view text) {
  return json::decode_record<RuntimeExtensionManifest>(text);
}

}  // namespace wexo::control
