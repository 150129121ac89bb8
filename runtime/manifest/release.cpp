#include "runtime/manifest/release.hpp"

namespace wexo::runtime {
namespace {

Result<void, RuntimeError> check_version(std::uint64_t version) {
  if (version == 0) return unexpected(invalid_definition("runtime release version must be greater than zero"));
  return {};
}

}  // namespace

Result<RuntimeRelease, RuntimeError> RuntimeRelease::create(std::uint64_t version, RuntimeManifest manifest) {
  WEXO_CHECK(check_version(version));
  WEXO_TRY(std::string hash, manifest.content_hash());
  return RuntimeRelease{version, std::move(hash), std::move(manifest)};
}

Result<void, RuntimeError> RuntimeRelease::validate() const {
  WEXO_CHECK(check_version(version));
  WEXO_TRY(const std::string expected, manifest.content_hash());
  if (content_hash != expected) {
    return unexpected(invalid_definition("runtime release content hash does not match its manifest"));
  }
  return {};
}

Result<BootstrapRuntimeReleaseResponse, json::JsonError> parse_bootstrap_runtime_release_response(
    std::string_view body) {
  return json::decode_record<BootstrapRuntimeReleaseResponse>(body);
}

bool parse_optional_runtime_release(json::Decoder& d, std::optional<RuntimeRelease>& out) {
  return json::detail::decode_value(d, out);
}

}  // namespace wexo::runtime
