#pragma once
// A runtime release: one validated manifest frozen under a positive version together with its
// content hash, so that the Server that publishes it and the Agent Gateway that installs it agree on
// exactly which manifest is meant.
//
// JSON: {"version":..,"contentHash":..,"manifest":{..}}; unknown keys refused (codec.hpp).

#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/model.hpp"

#include <cstdint>
#include <string>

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

}  // namespace wexo::runtime
