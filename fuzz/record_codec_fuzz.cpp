// The record codec through real records. The first byte picks the record, the rest is the text.
// Reading never crashes; whatever reads (from text, or from a value read first) writes text that
// reads back to the same record and writes the same bytes again.

#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "fuzz/fuzz_target.hpp"
#include "gateway/protocol/invocation_json.hpp"
#include "gateway/session/session_record.hpp"
#include "runtime/manifest/model.hpp"

#include <concepts>
#include <string>
#include <string_view>

namespace {

using namespace wexo;

template <class T>
void require_stable(const T& record) {
  const std::string text = json::encode_record(record);
  auto again = json::decode_record<T>(text);
  WEXO_FUZZ_REQUIRE(again.has_value(), "an encoded record does not decode");
  if constexpr (std::equality_comparable<T>) {
    WEXO_FUZZ_REQUIRE(*again == record, "the record read back differs");
  }
  WEXO_FUZZ_REQUIRE(json::encode_record(*again) == text, "encoding the record read back gives other bytes");
  auto from_value = json::decode_record_from_value<T>(json::to_value(record));
  WEXO_FUZZ_REQUIRE(from_value.has_value(), "a record's value does not decode");
  WEXO_FUZZ_REQUIRE(json::encode_record(*from_value) == text, "the record read from its value differs");
}

template <class T>
void exercise(std::string_view text) {
  if (auto record = json::decode_record<T>(text)) {
    require_stable(*record);
  } else {
    (void)record.error().detail();
  }
  if (auto record = json::decode_record_from_content<T>(text)) require_stable(*record);
  if (auto value = json::read_json(text)) {
    if (auto record = json::decode_record_from_value<T>(*value)) require_stable(*record);
  }
}

}  // namespace

WEXO_FUZZ_TARGET(record_codec) {
  if (size == 0) return 0;
  const std::string_view text = wexo::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: exercise<runtime::RuntimeManifest>(text); break;
    case 1: exercise<gateway::StoredGatewaySession>(text); break;
    case 2: exercise<protocol::InvokeParams>(text); break;
    default:
      if (auto record = json::decode_record<gateway::GatewaySessionRecord>(text)) {
        require_stable(*record);
        (void)gateway::validate_gateway_session_record(*record);
      }
      break;
  }
  return 0;
}
