#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/manifest/validation.hpp"

namespace wexo::runtime {

Result<std::string, RuntimeError> RuntimeManifest::content_hash() const {
  WEXO_TRY(const std::string bytes, canonical_manifest_bytes(*this));
  return "sha256:" + hex_encode(crypto::sha256(as_bytes(bytes)));
}

}  // namespace wexo::runtime
