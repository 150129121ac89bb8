// The JSON reader and writer: any text either fails to read or reads to a value whose compact text
// reads back to an equal value and writes the same bytes again.

#include "common/json/compact_size.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "fuzz/fuzz_target.hpp"

#include <string>

WEXO_FUZZ_TARGET(json) {
  using namespace wexo::json;
  auto first = read_json(wexo::fuzz::as_text(data, size));
  if (!first) {
    (void)first.error().text();
    return 0;
  }
  const std::string written = write_json(*first);
  const auto counted = compact_json_size(*first);
  WEXO_FUZZ_REQUIRE(counted && *counted == written.size(), "compact_json_size differs from the written length");
  auto second = read_json(written);
  WEXO_FUZZ_REQUIRE(second.has_value(), "the writer's text does not read back");
  WEXO_FUZZ_REQUIRE(json_equal(*first, *second), "the value read back differs");
  WEXO_FUZZ_REQUIRE(write_json(*second) == written, "writing the value read back gives other bytes");
  return 0;
}
