#pragma once
// The one check every runtime manifest passes before it is hashed, frozen into a release, installed
// or activated. The first failure is returned; the manifest is never changed. Unless noted, failures
// are RuntimeError::InvalidDefinition.
//
// Order: schema version, project id, the three counts (before any entry), providers, agents,
// endpoints (each list in order, each entry completely before the next), manifest metadata, and last
// the size of the canonical encoding. All providers are examined before any agent and all agents
// before any endpoint, so references may point forwards or backwards in a list.

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/limits.hpp"
#include "runtime/manifest/model.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace wexo::runtime {

// Normalised object keys that free-form manifest values may not hold. A key is normalised by keeping
// only its ASCII letters and digits, letters lower-cased (API_Key, api-key, apiKey -> apikey).
inline constexpr std::array<std::string_view, 7> CREDENTIAL_FIELD_NAMES = {
    "token", "apikey", "secret", "password", "credential", "privatekey", "authorization"};

bool is_credential_field_name(std::string_view key);

// A text that names a file: it starts with '/', with "file://" (lower case), or is a drive path
// ("C:/..." or "C:\..."). "C:", "C:x", "\\host", "FILE://x", "./x" and "~/x" are not paths.
bool is_filesystem_path(std::string_view text);

// 1 to 128 bytes of ASCII letters, digits, '-', '.', ':' and '_'; exact, no trimming or folding.
// Failure: "{label} must be a portable identifier".
Result<void, RuntimeError> validate_portable_identifier(std::string_view label, std::string_view text);

// At least one entry ("at least one capability is required"), each a portable identifier with the
// label "capability".
Result<void, RuntimeError> validate_capabilities(std::span<const std::string> capabilities);

// The path and credential check of a free-form value, depth first: object members in key order, a
// member's key before its value ("runtime manifest {label} contains a credential field"), texts
// tested as paths ("runtime manifest {label} contains a filesystem path"); keys are never tested as
// paths. Iterative: any nesting depth is safe.
Result<void, RuntimeError> validate_manifest_json(const Json& value, std::string_view label);

// The whole check; the last step encodes the manifest and refuses an encoding above
// MAX_MANIFEST_JSON_BYTES ("runtime manifest is too large"). Reference failures are
// RuntimeError::ProviderNotRegistered, AgentNotRegistered and CapabilityNotSupported (the agent's
// provider and the endpoint's capability).
Result<void, RuntimeError> validate_runtime_manifest(const RuntimeManifest& manifest);

// validate_runtime_manifest, then the canonical encoding (encoding.hpp): the bytes the content hash
// covers. The encoding is built once.
Result<std::string, RuntimeError> canonical_manifest_bytes(const RuntimeManifest& manifest);

}  // namespace wexo::runtime
