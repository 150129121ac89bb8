// The trace telemetry events the Server ingests, read with the gateway's own telemetry codec.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "gateway/telemetry/telemetry_codec.hpp"

namespace wexo::server {
namespace trace_telemetry_event_test {

// Checks that a trace telemetry event is decoded by its type field and that each type accepts just
// its own status names. The helper parses the text and hands the value to the codec, so a test
// sees either the decoded variant or the codec's error.
Result<wexo::telemetry::TraceTelemetry, json::JsonError> decode(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return wexo::telemetry::decode_trace_telemetry(*value);
}

TEST(TraceTelemetryEvent, TypeIsRequiredAndStatusesBelongToTheirVariant) {
  auto untyped = decode(R"({"provider_key":"openai","capability":"chat"})");
  ASSERT_FALSE(untyped.has_value());
  EXPECT_NE(untyped.error().message.find("missing field `type`"), std::string::npos) << untyped.error().detail();

  // The same status word goes to two types: a provider stage takes completed, a delivery does not
  // know it. The delivery's times agree (2 - 1 = 1), which leaves the status as the thing to
  // refuse.
  const std::string id = "6a2f41a3-c54c-4ce8-82d2-0324e1c32e22";
  auto stage = decode(R"({"type":"providerStage","observation_id":")" + id +
                      R"(","stage":"decode","status":"completed","start_offset_ms":1})");
  ASSERT_TRUE(stage.has_value()) << stage.error().detail();
  EXPECT_EQ(std::get<wexo::telemetry::TraceProviderStage>(*stage).status, wexo::telemetry::TraceStageStatus::completed);
  auto delivery = decode(R"({"type":"delivery","observation_id":")" + id +
                         R"(","status":"completed","start_offset_ms":1,"end_offset_ms":2,"elapsed_ms":1})");
  ASSERT_FALSE(delivery.has_value());
  EXPECT_NE(delivery.error().message.find("unknown variant `completed`"), std::string::npos)
      << delivery.error().detail();
}

}  // namespace trace_telemetry_event_test
}  // namespace wexo::server
