// Writing records: declared order, optional members, sorted values, round trips.
#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tests/common/json/json_test_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::json {
namespace encoder_test {

using namespace testing;

// Exactly 36 characters, the length TestUuid's decoder demands; a shorter text would still encode
// but fail the round trip below.
const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Fills all eleven members, so no optional is left out of the output and the key list below can be
// complete.
StoredGatewaySession full_session() {
  StoredGatewaySession s;
  s.version = 2;
  s.identity = MachineIdentity{"machine-1", "pub", "priv"};
  s.gatewayId = "g";
  s.deviceToken = "t";
  s.tokenGeneration = 3;
  s.tokenExpiresAt = "2030-01-01T00:00:00+00:00";
  s.resumeSessionId = TestUuid{kUuid};
  s.pendingAppId = "p";
  s.createdAtUnix = 1700000000;
  // The braces fill members by position, and seven of the nine are strings: swapping two of those
  // in the struct would still compile and put values under the wrong names. Here the empty string
  // is appId and `x` is expiresAt.
  s.guestApp = GuestProjectSummary{TestUuid{kUuid}, "", "slug", TestUuid{kUuid}, "d", "/e", "k", "c", "x"};
  s.pairing = PairingSummary{TestUuid{kUuid}, "https://a"};
  return s;
}

TEST(JsonCodecEncode, DeclaredOrderAsTextSortedAsValue) {
  const auto session = full_session();
  const std::string text = encode_record(session);
  const std::string expected_start =
      R"({"version":2,"identity":{"machineId":"machine-1","publicKey":"pub","privateKeyPkcs8":"priv"},)"
      R"("gatewayId":"g","deviceToken":"t","tokenGeneration":3,)";
  // Text follows the `fields` tuple, so `version` comes first although it sorts last among the
  // keys.
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(text.find(R"("pairing":{"requestId":")"), std::string::npos);

  const Json value = to_value(session);
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  // Keys compare byte by byte: `tokenExpiresAt` precedes `tokenGeneration` because E is less than
  // G.
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAtUnix", "deviceToken", "gatewayId", "guestApp", "identity",
                                            "pairing", "pendingAppId", "resumeSessionId", "tokenExpiresAt",
                                            "tokenGeneration", "version"}));
  EXPECT_TRUE(value["version"].is_number_unsigned());

  // The ordered value writes exactly what encode_record writes.
  EXPECT_EQ(write_json(to_ordered_value(session)), text);

  // Reading what was written gives the record back, from text and from the value.
  auto back = decode_record<StoredGatewaySession>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // The session struct has no equality operator, so the copy is compared by encoding it again.
  EXPECT_EQ(encode_record(*back), text);
  auto from_value = decode_record_from_value<StoredGatewaySession>(value);
  ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
  EXPECT_EQ(encode_record(*from_value), text);
}

TEST(JsonCodecEncode, OptionalMembersOmittedOrNull) {
  View view;
  view.id = "v";
  view.percent = 5;
  // write_none = null for the record; `hidden` is left out; empty tags are left out.
  EXPECT_EQ(encode_record(view), R"({"id":"v","description":null,"percent":5})");
  EXPECT_EQ(write_json(to_value(view)), R"({"description":null,"id":"v","percent":5})");
  view.description = "d";
  view.hidden = "h";
  view.tags = {"a"};
  EXPECT_EQ(encode_record(view), R"({"id":"v","description":"d","tags":["a"],"hidden":"h","percent":5})");

  // The after_decode hook refuses the record with a data failure.
  auto refused = decode_record<View>(R"({"id":"v","percent":101})");
  ASSERT_FALSE(refused.has_value());
  // Column 24 is the closing brace: `{"id":"v",` takes 10 columns, `"percent":` 10 more and `101`
  // three. The hook runs once the whole object has been read, so the failure lands there and not
  // on the number.
  EXPECT_EQ(refused.error().text(), "percent must be at most 100 at line 1 column 24");
  EXPECT_EQ(refused.error().kind, JsonErrorKind::data);
  auto nested =
      decode_record_from_value<std::vector<View>>(read_json(R"([{"id":"a"},{"id":"b","percent":101}])").value());
  ASSERT_FALSE(nested.has_value());
  // A value has no lines or columns, so the path `[1]` alone locates the failing element. Element
  // 0 passes with just an `id`, since the other members may be absent.
  EXPECT_EQ(nested.error().detail(), "[1]: percent must be at most 100");
}

TEST(JsonCodecEncode, ValuesAndEnumerations) {
  ProviderRequirement provider;
  provider.id = "p";
  provider.providerType = "t";
  provider.settings = Json::object();
  provider.settings["n"] = 5;  // a signed integer built in code
  provider.settings["f"] = 1.0;
  provider.resources = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(
      encode_record(provider),
      R"({"id":"p","providerType":"t","capabilities":[],"settings":{"f":1.0,"n":5},"resources":{"a":"1","b":"2"}})");
  const Json value = to_value(provider);
  // The 5 went in signed and must come out unsigned, as a number that is not negative does here
  // whatever type it was set from.
  EXPECT_TRUE(value["settings"]["n"].is_number_unsigned());
  EXPECT_TRUE(json_equal(value["settings"], read_json(R"({"n":5,"f":1.0})").value()));

  RuntimeTelemetryTerminal terminal{TerminalStatus::cancelled, 1, 2, std::nullopt};
  EXPECT_EQ(encode_record(terminal), R"({"status":"cancelled","durationMs":1,"endedAtMs":2})");

  CreateApiKey key{"k", AllAgents{}, TerminalStatus::completed};
  // AllAgents has no members of its own, so the scope shrinks to its tag.
  EXPECT_EQ(encode_record(key), R"({"name":"k","agentScope":{"mode":"all"},"status":"completed"})");
  EXPECT_EQ(write_json(to_value(key)), R"({"agentScope":{"mode":"all"},"name":"k","status":"completed"})");

  Widths widths;
  widths.i8 = -1;
  widths.f64 = 1e21;
  EXPECT_EQ(encode_record(widths), R"({"u8":0,"u16":0,"u32":0,"u64":0,"i8":-1,"i16":0,"i32":0,"i64":0,"f64":1e21})");
  const Json widths_value = to_value(widths);
  // Signedness follows the number, not the C++ type: i8 holds -1 and stays signed, while i16 holds
  // 0 and becomes unsigned.
  EXPECT_TRUE(widths_value["i8"].is_number_integer() && !widths_value["i8"].is_number_unsigned());
  EXPECT_TRUE(widths_value["i16"].is_number_unsigned());

  // Top-level lists and maps use the same codec.
  std::vector<std::optional<std::string>> list = {"a", std::nullopt};
  // An empty element inside a list is written as null; dropping it would shift the elements after
  // it.
  EXPECT_EQ(encode_record(list), R"(["a",null])");
  auto read_back = decode_record<std::vector<std::optional<std::string>>>(R"(["a",null])");
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(*read_back, list);
  // Column 6 is the digit itself: the bracket is column 1, `"a"` covers 2 to 4 and the comma is 5.
  EXPECT_EQ(decode_record<std::vector<std::string>>(R"(["a",1])").error().detail(),
            "[1]: invalid type: integer `1`, expected a string at line 1 column 6");
}

}  // namespace encoder_test
}  // namespace wexo::json
