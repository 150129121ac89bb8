// The runtime manifest: reading never crashes; a manifest that reads has one canonical text, which
// reads back to the same manifest and encodes to the same bytes; when the manifest validates, its
// content hash is the SHA-256 of those bytes and the manifest read back has the same hash.

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "fuzz/fuzz_target.hpp"
#include "runtime/manifest/encoding.hpp"
#include "runtime/manifest/model.hpp"
#include "runtime/manifest/validation.hpp"

#include <string>

WEXO_FUZZ_TARGET(manifest) {
  using namespace wexo;
  using runtime::RuntimeManifest;
  auto manifest = RuntimeManifest::from_json(fuzz::as_text(data, size));
  if (!manifest) return 0;

  auto canonical = runtime::encode_runtime_manifest(*manifest);
  WEXO_FUZZ_REQUIRE(canonical.has_value(), "a manifest that reads does not encode");
  auto again = RuntimeManifest::from_json(*canonical);
  WEXO_FUZZ_REQUIRE(again.has_value(), "the canonical text does not read back");
  WEXO_FUZZ_REQUIRE(*again == *manifest, "the manifest read back differs");
  auto canonical_again = runtime::encode_runtime_manifest(*again);
  WEXO_FUZZ_REQUIRE(canonical_again && *canonical_again == *canonical, "the canonical text is not stable");

  auto hash = manifest->content_hash();
  auto hash_again = again->content_hash();
  WEXO_FUZZ_REQUIRE(hash.has_value() == hash_again.has_value(), "validation differs after a round trip");
  if (!hash) return 0;
  WEXO_FUZZ_REQUIRE(*hash == *hash_again, "the content hash changes after a round trip");
  auto bytes = runtime::canonical_manifest_bytes(*manifest);
  WEXO_FUZZ_REQUIRE(bytes && *bytes == *canonical, "the hashed bytes are not the canonical text");
  WEXO_FUZZ_REQUIRE(*hash == "sha256:" + hex_encode(crypto::sha256(as_bytes(*bytes))),
                    "the content hash is not the digest of the canonical bytes");
  return 0;
}
