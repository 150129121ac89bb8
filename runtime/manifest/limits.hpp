#pragma once
// The limits every runtime manifest is held to (all inclusive).

#include <cstddef>
#include <cstdint>

namespace wexo::runtime {

inline constexpr std::uint32_t RUNTIME_MANIFEST_SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_PORTABLE_IDENTIFIER_BYTES = 128;  // minimum 1
inline constexpr std::size_t MAX_MANIFEST_PROVIDERS = 64;
inline constexpr std::size_t MAX_MANIFEST_AGENTS = 1024;
inline constexpr std::size_t MAX_MANIFEST_ENDPOINTS = 2048;
inline constexpr std::uint64_t MAX_ENDPOINT_TIMEOUT_MS = 900000;  // minimum 1
inline constexpr std::size_t MAX_RESOURCE_REFERENCE_BYTES = 512;  // minimum 1
inline constexpr std::size_t MAX_MANIFEST_JSON_BYTES = 4194304;   // canonical encoding, 4 MiB

}  // namespace wexo::runtime
