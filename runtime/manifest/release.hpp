#pragma once
// A runtime release: one validated manifest frozen under a positive version together with its
// content hash, so that the Server that publishes it and the Agent Gateway that installs it agree on
// exactly which manifest is meant.
//
// JSON: {"version":..,"contentHash":..,"manifest":{..}}; a RuntimeRelease refuses unknown keys. The
// Server's published form (PublishedRuntimeRelease, in the bootstrap reply) carries more keys ("id",
// "projectId", "createdBy", "createdAt"), which are skipped. Decoding never validates: whoever
// installs or uses a release calls validate().

#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

struct RuntimeRelease {
  std::uint64_t version = 0;  // greater than zero
  std::string content_hash;   // "sha256:" and 64 lowercase hex digits of the manifest
  RuntimeManifest manifest;

  // Version 0 fails with "runtime release version must be greater than zero"; then the manifest is
  // validated and hashed.
  static Result<RuntimeRelease, RuntimeError> create(std::uint64_t version, RuntimeManifest manifest);

  // Version, manifest, then the stored hash against a fresh one, byte for byte ("runtime release
  // content hash does not match its manifest"; an upper-case hash does not match).
  Result<void, RuntimeError> validate() const;

  bool operator==(const RuntimeRelease&) const = default;
};

// A release as the Server publishes it; only the three release keys are kept.
struct PublishedRuntimeRelease {
  std::uint64_t version = 0;
  std::string content_hash;
  RuntimeManifest manifest;

  RuntimeRelease into_release() && { return {version, std::move(content_hash), std::move(manifest)}; }
  bool operator==(const PublishedRuntimeRelease&) const = default;
};

// The reply to POST /v1/agent-gateway/runtime-releases/bootstrap.
struct BootstrapRuntimeReleaseResponse {
  PublishedRuntimeRelease release;
  bool operator==(const BootstrapRuntimeReleaseResponse&) const = default;
};

// The whole reply body: one JSON value, only whitespace around it.
Result<BootstrapRuntimeReleaseResponse, json::JsonError> parse_bootstrap_runtime_release_response(
    std::string_view body);

// One value at the decoder's position: the literal null is no release, anything else is read as a
// RuntimeRelease ("nul" and the like fail as malformed literals). Returns false after recording the
// failure in `d`, like every codec call. A record member of type std::optional<RuntimeRelease>
// declared with json::optional(...) reads the same way.
bool parse_optional_runtime_release(json::Decoder& d, std::optional<RuntimeRelease>& out);

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::RuntimeRelease> {
  using T = runtime::RuntimeRelease;
  static constexpr std::string_view name = "RuntimeRelease";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("version", &T::version), field("contentHash", &T::content_hash),
                                            field("manifest", &T::manifest)};
};

template <>
struct RecordTraits<runtime::PublishedRuntimeRelease> {
  using T = runtime::PublishedRuntimeRelease;
  static constexpr std::string_view name = "PublishedRuntimeRelease";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("version", &T::version), field("contentHash", &T::content_hash),
                                            field("manifest", &T::manifest)};
};

template <>
struct RecordTraits<runtime::BootstrapRuntimeReleaseResponse> {
  using T = runtime::BootstrapRuntimeReleaseResponse;
  static constexpr std::string_view name = "BootstrapRuntimeReleaseResponse";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("release", &T::release)};
};

}  // namespace wexo::json
