#pragma once
// Reading a configured runtime extension's manifest file.

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "gateway/control/runtime_extension_manifest.hpp"

namespace wexo::server {

// The manifest at `path` (already resolved against the configuration folder). "runtime extension
// manifest <path> could not be read: <error>" (missing, no access, not UTF-8); "runtime extension
// manifest <path> is invalid: <reader's error>" (not JSON, a key missing, repeated or unknown).
// The values are not checked here (RuntimeExtension::from_config does).
Result<control::RuntimeExtensionManifest, std::string> read_runtime_extension_manifest(
    const std::filesystem::path& path);

}  // namespace wexo::server
