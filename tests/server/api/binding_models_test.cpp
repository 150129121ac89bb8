// The binding and endpoint request records and views.
#include "server/api/models/binding_models.hpp"

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::server::api {
namespace binding_models_test {

using json::decode_record;

// Both ids are lowercase, hyphenated UUIDs, so the tests can compare them directly with the text
// that Uuid::to_string gives back.
constexpr std::string_view kProfile = "00000000-0000-4000-8000-0000000000b1";
constexpr std::string_view kBinding = "00000000-0000-4000-8000-0000000000e1";

// Fills in the words PROFILE and BINDING wherever they occur in a JSON text. The match is
// case-sensitive, so keys such as "profileId" and "bindingId" are left alone.
std::string with_ids(std::string_view text) {
  std::string out(text);
  for (auto [from, to] :
       {std::pair{std::string_view("PROFILE"), kProfile}, std::pair{std::string_view("BINDING"), kBinding}}) {
    // Searching from the start after every replacement ends only because neither id contains one
    // of the two words.
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from)) out.replace(at, from.size(), to);
  }
  return out;
}

TEST(BindingRecords, ConfigDefaultsToAnEmptyObjectAndNullStaysNull) {
  // A record may also come as an array, with its fields by position. Four values are enough here
  // because config is the fifth and may be left off.
  auto array = decode_record<CreateBinding>(with_ids(R"(["PROFILE","openclaw","gw-1","agent-1"])"));
  ASSERT_TRUE(array.has_value()) << array.error().detail();
  EXPECT_EQ(array->profile_id.to_string(), kProfile);
  EXPECT_EQ(array->agent_id, "agent-1");
  EXPECT_TRUE(array->config.is_object());
  EXPECT_TRUE(array->config.empty());

  // Without the agent id the array is too short. The message counts all 5 fields, the optional
  // config among them, although 4 would have been accepted.
  auto three = decode_record<CreateBinding>(with_ids(R"(["PROFILE","openclaw","gw-1"])"));
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().message, "invalid length 3, expected struct CreateBinding with 5 elements");

  // An explicit null is kept apart from a config left out: it stays null, and create_binding later
  // refuses it with "config must be an object". The unknown key "extra" is skipped together with
  // its nested value.
  auto null_config = decode_record<CreateBinding>(
      with_ids(R"({"profileId":"PROFILE","provider":"openclaw","gatewayId":"g","agentId":"a","config":null,)"
               R"("extra":[{"deep":[1,{"x":null}]}]})"));
  ASSERT_TRUE(null_config.has_value()) << null_config.error().detail();
  EXPECT_TRUE(null_config->config.is_null());

  // A repeated key is refused even when both values are equal.
  auto twice = decode_record<CreateBinding>(
      with_ids(R"({"profileId":"PROFILE","provider":"openclaw","gatewayId":"g","agentId":"a","agentId":"a"})"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "duplicate field `agentId`");

  // In an update, null reads as nullopt, which means the field is left as it was. A null config is
  // therefore no error here, unlike in CreateBinding.
  auto update = decode_record<UpdateBinding>(R"([null,"agent-2",null])");
  ASSERT_TRUE(update.has_value()) << update.error().detail();
  EXPECT_EQ(update->gateway_id, std::nullopt);
  EXPECT_EQ(update->agent_id, "agent-2");
  EXPECT_EQ(update->config, std::nullopt);
}

// Decoding checks just that the number is an integer that fits 32 bits, so -1, 499 and 120001 all
// come through unchanged. Whoever uses the decoded value can't take it to be positive or within
// limits.
TEST(EndpointRecords, RequestTimeoutIsASigned32BitIntegerWithoutRangeCheck) {
  const std::string prefix = with_ids(R"({"name":"Helper","profileId":"PROFILE","bindingId":"BINDING",)");
  struct Case {
    std::string_view timeout;
    std::optional<std::int32_t> decoded;
    std::string_view message;
  };
  // 2147483647 is the largest i32, and one more is an integer of the right type with an invalid
  // value. 3e4 equals a whole number, but its exponent makes it a floating point token, which the
  // message prints as 30000.0.
  const Case cases[] = {
      {"120001", 120001, ""},
      {"499", 499, ""},
      {"-1", -1, ""},
      {"2147483647", 2147483647, ""},
      {"2147483648", std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      {"30000.0", std::nullopt, "invalid type: floating point `30000.0`, expected i32"},
      {"3e4", std::nullopt, "invalid type: floating point `30000.0`, expected i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    auto endpoint = decode_record<CreateEndpoint>(prefix + R"("requestTimeoutMs":)" + std::string(c.timeout) + "}");
    // A case with a decoded value expects success and leaves its message empty; nullopt selects
    // the refusal branch.
    if (c.decoded) {
      ASSERT_TRUE(endpoint.has_value()) << endpoint.error().detail();
      EXPECT_EQ(endpoint->request_timeout_ms, c.decoded);
    } else {
      ASSERT_FALSE(endpoint.has_value());
      EXPECT_EQ(endpoint.error().message, c.message);
      // The path names the field by its JSON key, not by the C++ member.
      EXPECT_EQ(endpoint.error().path, "requestTimeoutMs");
    }
  }
  // The prefix ends in a comma, so another key has to follow. "other" completes the object and is
  // ignored, while the two optional fields read as nullopt.
  auto defaults = decode_record<CreateEndpoint>(prefix + R"("other":1})");
  ASSERT_TRUE(defaults.has_value()) << defaults.error().detail();
  EXPECT_EQ(defaults->enabled, std::nullopt);
  EXPECT_EQ(defaults->request_timeout_ms, std::nullopt);
  EXPECT_EQ(defaults->binding_id.to_string(), kBinding);

  // The array form needs all six values, although the object above could leave out both enabled
  // and the timeout.
  auto five = decode_record<CreateEndpoint>(with_ids(R"([null,"Helper","PROFILE","BINDING",true])"));
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error().message, "invalid length 5, expected struct CreateEndpoint with 6 elements");

  auto update = decode_record<UpdateEndpoint>(R"({"bindingId":null})");
  ASSERT_TRUE(update.has_value()) << update.error().detail();
  EXPECT_EQ(update->binding_id, std::nullopt);
}

TEST(ImportAgentRecord, RefusesUnknownKeysListingTheThreeKeys) {
  // Unlike the binding and endpoint requests, this record refuses keys it doesn't know, even when
  // its own three are present.
  auto refused = decode_record<ImportProjectAgent>(R"({"gatewayId":"g","agentId":"a","providerKey":"p","x":1})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().path, "x");
  EXPECT_EQ(refused.error().message, "unknown field `x`, expected one of `gatewayId`, `agentId`, `providerKey`");
  auto imported = decode_record<ImportProjectAgent>(R"(["gw-1","agent-1","openclaw"])");
  ASSERT_TRUE(imported.has_value()) << imported.error().detail();
  EXPECT_EQ(imported->provider_key, "openclaw");
}

TEST(BindingViews, AreWrittenWithSortedKeysAtEveryLevel) {
  db::AgentBindingRow binding;
  binding.id = *Uuid::parse(kBinding);
  binding.profile_id = *Uuid::parse(kProfile);
  binding.provider = "openclaw";
  binding.gateway_id = "gw-1";
  binding.agent_id = "agent-1";
  // The keys are given out of order at both levels (b before a, d before c) so that the sorting
  // shows. 3.0 must keep its fraction and not turn into 3.
  binding.config = *json::read_json(R"({"b":1,"a":{"d":2,"c":3.0}})");
  // This is a whole second, so the view prints no fraction. The update time one millisecond later
  // ends in ".001Z".
  binding.created_at = from_unix_ms(1'768'402'925'000);
  binding.updated_at = from_unix_ms(1'768'402'925'001);
  EXPECT_EQ(json::write_json(agent_binding_json(binding)),
            R"({"agentId":"agent-1","config":{"a":{"c":3.0,"d":2},"b":1},"createdAt":"2026-01-14T15:02:05Z",)"
            R"("gatewayId":"gw-1","id":"00000000-0000-4000-8000-0000000000e1",)"
            R"("profileId":"00000000-0000-4000-8000-0000000000b1","provider":"openclaw",)"
            R"("updatedAt":"2026-01-14T15:02:05.001Z"})");

  db::AgentEndpointRow endpoint;
  endpoint.id = *Uuid::parse("00000000-0000-4000-8000-0000000000e9");
  endpoint.slug = "helper";
  endpoint.name = "Helper";
  endpoint.profile_id = binding.profile_id;
  endpoint.binding_id = binding.id;
  // A disabled endpoint still shows "enabled":false in the view; the key isn't dropped.
  endpoint.enabled = false;
  endpoint.request_timeout_ms = 500;
  endpoint.created_at = endpoint.updated_at = binding.created_at;
  EXPECT_EQ(json::write_json(agent_endpoint_json(endpoint)),
            R"({"bindingId":"00000000-0000-4000-8000-0000000000e1","createdAt":"2026-01-14T15:02:05Z",)"
            R"("enabled":false,"id":"00000000-0000-4000-8000-0000000000e9","name":"Helper",)"
            R"("profileId":"00000000-0000-4000-8000-0000000000b1","requestTimeoutMs":500,"slug":"helper",)"
            R"("updatedAt":"2026-01-14T15:02:05Z"})");
}

}  // namespace binding_models_test
}  // namespace wexo::server::api
