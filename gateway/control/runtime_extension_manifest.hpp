#pragma once
// The manifest file of a runtime extension (an outside service the Server proxies for Apps): its
// schema version, id, display name, protocol, capabilities and RPC methods. Every key is required
// and no other key is allowed; the array form holds the six values in declared order. Decoding
// checks only the JSON form: the runtime extension loader checks the values themselves.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/result.hpp"

namespace wexo::control {

struct RuntimeExtensionManifest {
  std::uint32_t schema_version = 0;  // `schemaVersion`
  std::string id;
  std::string name;
  std::string protocol;
  std::vector<std::string> capabilities;  // as given, duplicates kept; may be empty here
  std::vector<std::string> rpc_methods;   // `rpcMethods`, as given; may be empty here
  bool operator==(const RuntimeExtensionManifest&) const = default;
};

// The whole manifest text: exactly one JSON value with only whitespace around it. Pure. Errors
// carry the reader's message and position ("EOF while parsing a value" for an empty text,
// "unknown field `description`, expected one of `schemaVersion`, ...", "trailing characters", ...).
// The loader words its failure as "runtime extension manifest <path> is invalid: " + error.text().
Result<RuntimeExtensionManifest, json::JsonError> parse_runtime_extension_manifest(std::string_view text);

}  // namespace wexo::control

namespace wexo::json {

template <>
struct RecordTraits<control::RuntimeExtensionManifest> {
  using T = control::RuntimeExtensionManifest;
  static constexpr std::string_view name = "RuntimeExtensionManifest";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{field("schemaVersion", &T::schema_version),
                                            field("id", &T::id),
                                            field("name", &T::name),
                                            field("protocol", &T::protocol),
                                            field("capabilities", &T::capabilities),
                                            field("rpcMethods", &T::rpc_methods)};
};

}  // namespace wexo::json
