#pragma once
// The one canonical way a runtime manifest is written, on which the content hash, the size limit and
// the local store rest: compact JSON, every field always written (empty lists as [], empty resources
// as {}, null metadata and settings as null) in declared order, list elements in list order, members
// of generic objects and of resources in ascending byte order of their keys, numbers and strings as
// the project's JSON writer writes them.

#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/model.hpp"

#include <string>

namespace wexo::runtime {

// The canonical encoding. A writer fault becomes RuntimeError::Snapshot (a well-formed manifest
// never produces one).
Result<std::string, RuntimeError> encode_runtime_manifest(const RuntimeManifest& manifest);

}  // namespace wexo::runtime
