/*
 * Carries a Uuid through the codec as a string, leaving syntax checks to Uuid::parse.
 */
#include "common/json/uuid_codec.hpp"

#include <string>

namespace wexo::json {

bool JsonCodec<Uuid>::decode(Decoder& d, Uuid& out) {
  std::string text;
  if (!d.read_string(text, "a formatted UUID string")) return false;
  auto parsed = Uuid::parse(text);
  if (!parsed) return d.fail_data(std::move(parsed).error());
  // Assigned only after a successful parse, so a failed decode leaves `out` unchanged.
  out = *parsed;
  return true;
}

void JsonCodec<Uuid>::encode(Encoder& e, const Uuid& value) { e.write_string(value.to_string()); }

}  // namespace wexo::json
