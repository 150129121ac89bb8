#pragma once
// A runtime extension: an outside HTTP service that serves an App's runtime over JSON-RPC. The
// Server's operator configures each one with a manifest file, a base URL and a shared credential;
// at start-up every entry becomes a validated, immutable RuntimeExtension.
//
//   WEXO_TRY(auto extension, RuntimeExtension::from_config(manifest, " HTTP://Ext.local ", credential));
//   extension.base_url();                 // "http://ext.local/"
//   WEXO_TRY(Url rpc, extension.rpc_url());        // http://ext.local/v1/rpc
//   WEXO_TRY(Url ws, extension.websocket_url());   // ws://ext.local/v1/rpc
//
// Every failure is one message text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/url/url.hpp"
#include "gateway/control/runtime_extension_manifest.hpp"

namespace wexo::gateway {

using control::RuntimeExtensionManifest;

inline constexpr std::string_view RUNTIME_EXTENSION_PROTOCOL = "wexo.runtime-extension/1";
inline constexpr std::string_view RUNTIME_RPC_CAPABILITY = "runtime.rpc";
inline constexpr std::string_view RUNTIME_RPC_PATH = "v1/rpc";
inline constexpr std::uint32_t RUNTIME_EXTENSION_SCHEMA_VERSION = 1;

// The manifest's values, in this order, the first failure winning: schemaVersion 1; the id 3 to
// 128 bytes of ASCII letters, digits, "-", ".", ":", "_" ("invalid runtime extension id length" /
// "... characters"); the name not blank and at most 128 bytes as written; the protocol exactly
// RUNTIME_EXTENSION_PROTOCOL; "runtime.rpc" among the capabilities; at least one RPC method, each
// following the id rule ("invalid runtime RPC method length" / "... characters").
Result<void, std::string> validate_runtime_extension_manifest(const RuntimeExtensionManifest& manifest);

// The configured base URL trimmed, parsed ("runtime extension base URL is invalid: <reason>"),
// http or https only, without user name, password, query or fragment (a bare "?" or "#" counts),
// its path ending with "/"; returned serialized: " HTTP://Ext.local " -> "http://ext.local/".
Result<std::string, std::string> normalize_runtime_extension_base_url(std::string_view configured);

class RuntimeExtension {
 public:
  // Validates the manifest, then the base URL, then the credential (16 to 512 bytes, no control
  // characters: "runtime extension credential must contain 16-512 printable characters").
  static Result<RuntimeExtension, std::string> from_config(RuntimeExtensionManifest manifest, std::string_view base_url,
                                                           std::string credential);

  const RuntimeExtensionManifest& manifest() const { return manifest_; }
  const std::string& id() const { return manifest_.id; }
  // Normalized; its path ends with "/".
  const std::string& base_url() const { return base_url_; }

  // The base URL with "v1/rpc" resolved against it: https://h/base/ -> https://h/base/v1/rpc.
  Result<Url, std::string> rpc_url() const;
  // rpc_url with http -> ws, https -> wss.
  Result<Url, std::string> websocket_url() const;
  // Whether rpcMethods lists `method`, byte for byte.
  bool allows_rpc_method(std::string_view method) const;
  // Whether `presented` is the credential; equal lengths are compared in constant time.
  bool credential_matches(std::string_view presented) const;
  // The shared secret itself, for the Authorization header of calls to the extension only.
  const std::string& credential() const { return credential_; }

 private:
  RuntimeExtension(RuntimeExtensionManifest manifest, std::string base_url, std::string credential)
      : manifest_(std::move(manifest)), base_url_(std::move(base_url)), credential_(std::move(credential)) {}

  RuntimeExtensionManifest manifest_;
  std::string base_url_;
  std::string credential_;
};

// The first extension whose id equals `id` byte for byte, or none.
const RuntimeExtension* find_runtime_extension(std::span<const RuntimeExtension> extensions, std::string_view id);

// [{"schemaVersion":1,"id":...,"name":...,"protocol":...,"capabilities":[...],"rpcMethods":[...]}, ...]
Json runtime_extension_manifests_to_json(std::span<const RuntimeExtensionManifest> manifests);

}  // namespace wexo::gateway
