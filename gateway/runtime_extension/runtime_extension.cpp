/*
 * Turns an operator's manifest, base URL and credential into a RuntimeExtension, and answers
 * questions about it afterwards. The factory runs the checks in sequence and stops at the first
 * failure, so the URL builders can rely on a base that is http or https and ends with a slash. The
 * lookup and JSON helpers work on lists the caller owns.
 */
#include "gateway/runtime_extension/runtime_extension.hpp"

#include <algorithm>

#include "common/crypto/constant_time.hpp"
#include "common/json/codec.hpp"
#include "common/text/identifier.hpp"
#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"

namespace wexo::gateway {
namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMinCredentialBytes = 16;
constexpr std::size_t kMaxCredentialBytes = 512;

// Length is tested before characters, so a text that breaks both rules reports the length: "a!"
// has two bytes and gets length_error, while "ab!" gets character_error.
Result<void, std::string> check_identifier(std::string_view text, const char* length_error,
                                           const char* character_error) {
  if (text.size() < kMinRuntimeIdentifierBytes || text.size() > kMaxRuntimeIdentifierBytes)
    return unexpected(std::string(length_error));
  if (!std::all_of(text.begin(), text.end(), is_runtime_identifier_char))
    return unexpected(std::string(character_error));
  return {};
}

}  // namespace

Result<void, std::string> validate_runtime_extension_manifest(const RuntimeExtensionManifest& manifest) {
  if (manifest.schema_version != RUNTIME_EXTENSION_SCHEMA_VERSION) {
    return unexpected(std::string("runtime extension manifest schemaVersion must be 1"));
  }
  WEXO_CHECK(
      check_identifier(manifest.id, "invalid runtime extension id length", "invalid runtime extension id characters"));
  // Blankness is judged on the trimmed name but size on the raw one, in bytes: 127 letters and two
  // spaces make 129 and are refused, as are 65 two-byte letters (130).
  if (trim_whitespace(manifest.name).empty() || manifest.name.size() > kMaxNameBytes) {
    return unexpected(std::string("runtime extension name must contain 1-128 characters"));
  }
  if (manifest.protocol != RUNTIME_EXTENSION_PROTOCOL) {
    return unexpected(std::string("runtime extension protocol must be wexo.runtime-extension/1"));
  }
  // Other capabilities may stand beside the required one; they are neither checked nor refused
  // here.
  if (std::find(manifest.capabilities.begin(), manifest.capabilities.end(), RUNTIME_RPC_CAPABILITY) ==
      manifest.capabilities.end()) {
    return unexpected(std::string("runtime extension must declare the runtime.rpc capability"));
  }
  // Needs its own test, because the loop below would accept an empty list. Duplicate methods pass
  // both.
  if (manifest.rpc_methods.empty()) {
    return unexpected(std::string("runtime extension must declare at least one RPC method"));
  }
  for (const std::string& method : manifest.rpc_methods) {
    WEXO_CHECK(check_identifier(method, "invalid runtime RPC method length", "invalid runtime RPC method characters"));
  }
  return {};
}

Result<std::string, std::string> normalize_runtime_extension_base_url(std::string_view configured) {
  auto url = Url::parse(trim_whitespace(configured));
  if (!url) return unexpected("runtime extension base URL is invalid: " + url.error());
  if (url->scheme() != "http" && url->scheme() != "https") {
    return unexpected(std::string("runtime extension base URL must use HTTP or HTTPS"));
  }
  // The base is later resolved against and stored as text, so only scheme, host, port and path may
  // remain in it.
  if (url->has_credentials() || url->has_query() || url->has_fragment()) {
    return unexpected(std::string("runtime extension base URL cannot contain credentials, a query, or a fragment"));
  }
  const std::string_view path = url->path();
  if (path.empty() || path.back() != '/') return url->with_path(std::string(path) + "/").serialize();
  return url->serialize();
}

Result<RuntimeExtension, std::string> RuntimeExtension::from_config(RuntimeExtensionManifest manifest,
                                                                    std::string_view base_url, std::string credential) {
  WEXO_CHECK(validate_runtime_extension_manifest(manifest));
  WEXO_TRY(std::string normalized, normalize_runtime_extension_base_url(base_url));
  if (!is_printable_text(credential, kMinCredentialBytes, kMaxCredentialBytes)) {
    return unexpected(std::string("runtime extension credential must contain 16-512 printable characters"));
  }
  // The constructor is private, so a new instance from raw parts has to pass the checks above.
  return RuntimeExtension(std::move(manifest), std::move(normalized), std::move(credential));
}

Result<Url, std::string> RuntimeExtension::rpc_url() const {
  auto base = Url::parse(base_url_);
  if (!base) return unexpected("runtime extension base URL is invalid: " + base.error());
  // RUNTIME_RPC_PATH has no leading slash on purpose: "/v1/rpc" would resolve from the host's root
  // and drop the base path.
  auto rpc = base->resolve(RUNTIME_RPC_PATH);
  if (!rpc) return unexpected("runtime extension RPC URL is invalid: " + rpc.error());
  return rpc;
}

Result<Url, std::string> RuntimeExtension::websocket_url() const {
  WEXO_TRY(Url rpc, rpc_url());
  std::string_view scheme;
  if (rpc.scheme() == "https") {
    scheme = "wss";
  } else if (rpc.scheme() == "http") {
    scheme = "ws";
  } else {
    // Normalization has already limited the scheme, so this branch only guards that invariant
    // should the factory's checks change.
    return unexpected(std::string("runtime extension base URL must use HTTP or HTTPS"));
  }
  auto websocket = rpc.with_scheme(scheme);
  if (!websocket) return unexpected(std::string("runtime extension WebSocket URL is invalid"));
  return websocket;
}

bool RuntimeExtension::allows_rpc_method(std::string_view method) const {
  return std::find(manifest_.rpc_methods.begin(), manifest_.rpc_methods.end(), method) != manifest_.rpc_methods.end();
}

bool RuntimeExtension::credential_matches(std::string_view presented) const {
  // An ordinary comparison stops at the first differing byte, and its timing would tell a caller
  // how much of a guess was right.
  return crypto::constant_time_equals(std::string_view(credential_), presented);
}

// The result points into the caller's span and is valid only while that storage stays in place;
// callers must handle nullptr for an unknown id.
const RuntimeExtension* find_runtime_extension(std::span<const RuntimeExtension> extensions, std::string_view id) {
  for (const RuntimeExtension& extension : extensions) {
    if (extension.id() == id) return &extension;
  }
  return nullptr;
}

// Takes manifests rather than extensions, so base URLs and credentials cannot reach the output. An
// empty span gives [], not null.
Json runtime_extension_manifests_to_json(std::span<const RuntimeExtensionManifest> manifests) {
  Json array = Json::array();
  for (const RuntimeExtensionManifest& manifest : manifests) array.push_back(json::to_value(manifest));
  return array;
}

}  // namespace wexo::gateway
