#include "runtime/manifest/encoding.hpp"

namespace wexo::runtime {

Result<std::string, RuntimeError> encode_runtime_manifest(const RuntimeManifest& manifest) {
  // The record tables write every field in declared order; generic values and resources come out
  // sorted by key. The project's writer cannot fail, so RuntimeError::Snapshot never arises here.
  return json::encode_record(manifest);
}

}  // namespace wexo::runtime
