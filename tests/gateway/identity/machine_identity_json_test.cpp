/*
 * Checks the JSON form of a machine identity: encoding must give an exact text with a fixed field
 * order, and decoding must give back an equal record or a precise error. Both directions go
 * through the generic record functions, so the tests pin what the record declares.
 */
#include "gateway/identity/machine_identity_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::gateway {
namespace machine_identity_json_test {

TEST(MachineIdentityJson, WrittenInDeclaredOrderAndReadBack) {
  const MachineIdentity identity = MachineIdentity::generate().value();
  const std::string text = json::encode_record(identity);
  // The expected text can be built by plain concatenation because hex and URL-safe base64 contain
  // no character that JSON would escape.
  EXPECT_EQ(text, R"({"machineId":")" + identity.machine_id + R"(","publicKey":")" + identity.public_key +
                      R"(","privateKeyPkcs8":")" + identity.private_key_pkcs8 + R"("})");
  auto read = json::decode_record<MachineIdentity>(text);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, identity);
}

TEST(MachineIdentityJson, ReaderErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each row has one fault. A repeated field is refused even when both values agree, and an
  // unknown field is refused rather than skipped.
  const Case cases[] = {
      {R"({"machineId":"m","publicKey":"k"})", "missing field `privateKeyPkcs8`"},
      {R"({"machineId":"m","machineId":"m","publicKey":"k","privateKeyPkcs8":"p"})", "duplicate field `machineId`"},
      {R"({"machineId":"m","publicKey":"k","privateKeyPkcs8":"p","note":1})",
       "unknown field `note`, expected one of `machineId`, `publicKey`, `privateKeyPkcs8`"},
      {R"({"machineId":1,"publicKey":"k","privateKeyPkcs8":"p"})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::decode_record<MachineIdentity>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace machine_identity_json_test
}  // namespace wexo::gateway
