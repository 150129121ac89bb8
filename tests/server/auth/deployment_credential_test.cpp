// Deployment credentials: issuing, the wire form, and every way a presented credential is refused.

#include "server/auth/deployment_credential.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/hmac.hpp"
#include "common/encoding/base64.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {
namespace deployment_credential_test {

using Op = DeploymentOperation;
using SysTime = std::chrono::system_clock::time_point;

// Issues credentials and verifies them, both as the signer produces them and as hand-made text
// with a single fault. A credential is a tag, a base64url JSON payload and an HMAC over the first
// two, joined by dots. Payload builds the JSON and signed_credential signs whatever payload part
// it is given, so a fault inside the payload still arrives with a matching signature and meets the
// rule under test. The time is passed in, which keeps the results independent of the real clock.
constexpr std::uint64_t kNow = 1'700'000'000;
// The extra 999 ms show that fractions of a second are dropped. Rounding up would make the issue
// time 1700000001 and shift the limits tested below by one.
const SysTime kNowTime = SysTime(std::chrono::seconds(kNow)) + std::chrono::milliseconds(999);

DeploymentCredentialSigner test_signer() { return derive_credential_signing_key("admin-key", "dep_test_deployment"); }

std::string b64(std::string_view text) { return base64_encode(text, Base64::url_safe_no_pad); }

// A credential with the given payload part, correctly signed by `signer`.
std::string signed_credential(const DeploymentCredentialSigner& signer, const std::string& payload_part) {
  // The MAC covers the tag, the dot and the payload part in its encoded form, not the decoded
  // JSON. Changing a single character of the text therefore breaks the signature.
  const std::string input = std::string(kCredentialTag) + "." + payload_part;
  return input + "." + base64_encode(crypto::hmac_sha256(signer.key, as_bytes(input)), Base64::url_safe_no_pad);
}

// The string members hold raw JSON, quotes included, so a test can put a value of the wrong type
// or an escape sequence in place of a valid one. The defaults form a valid payload at kNow with
// the full lifetime of 300 seconds.
struct Payload {
  std::string version = "1";
  std::string deployment_id = "\"dep_test_deployment\"";
  std::string subject = "\"user-1\"";
  std::string issuer = "\"https://issuer.example\"";
  std::string operations = "[\"project:read\"]";
  std::uint64_t issued_at = kNow;
  std::uint64_t expires_at = kNow + 300;
  // Inserted just before the closing brace, so it must begin with a comma when it is not empty.
  std::string extra;

  std::string json() const {
    return "{\"version\":" + version + ",\"deploymentId\":" + deployment_id + ",\"subject\":" + subject +
           ",\"issuer\":" + issuer + ",\"operations\":" + operations + ",\"issuedAt\":" + std::to_string(issued_at) +
           ",\"expiresAt\":" + std::to_string(expires_at) + extra + "}";
  }
};

std::string signed_payload(const Payload& payload) { return signed_credential(test_signer(), b64(payload.json())); }

// Used for faults of quite different kinds, which all have to give the same kind, status and
// message. A caller can't tell from the reply which check failed.
void expect_unauthorized(const Result<DeploymentClaims, ApiError>& result) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Unauthorized);
  EXPECT_EQ(result.error().status(), 401u);
  EXPECT_EQ(result.error().body_message(), "authentication required");
}

TEST(DeploymentCredential, IssuesAndVerifiesTheClaims) {
  const auto signer = test_signer();
  const DeploymentClaims claims{"user-1", "issuer", {Op::project_read, Op::project_read, Op::deployment_write}};
  auto issued = issue_deployment_credential(signer, claims, kNowTime);
  ASSERT_TRUE(issued) << issued.error().debug();
  // The time is cut to 1700000000 s, 300 s are added, and the result is given in milliseconds:
  // 1700000300000. The payload itself counts in seconds.
  EXPECT_EQ(issued->expires_at_ms, (kNow + 300) * 1000);

  // tag . payload . 43-character signature
  const std::string& text = issued->credential;
  ASSERT_TRUE(text.starts_with(std::string(kCredentialTag) + "."));
  const auto last_dot = text.rfind('.');
  // An HMAC-SHA256 is 32 bytes, or 256 bits. At 6 bits a character, that takes 43 characters
  // without padding.
  EXPECT_EQ(text.size() - last_dot - 1, 43u);
  // The payload starts at index 9, after the tag and its dot. A tag of another length would need
  // this number changed here and in the fault test below.
  auto payload = base64_decode(std::string_view(text).substr(9, last_dot - 9), Base64::url_safe_no_pad);
  ASSERT_TRUE(payload);
  EXPECT_EQ(to_string(*payload),
            "{\"version\":1,\"deploymentId\":\"dep_test_deployment\",\"subject\":\"user-1\",\"issuer\":\"issuer\","
            "\"operations\":[\"project:read\",\"project:read\",\"deployment:write\"],\"issuedAt\":1700000000,"
            "\"expiresAt\":1700000300}");

  auto verified = verify_deployment_credential(signer, text, kNowTime);
  ASSERT_TRUE(verified) << verified.error().debug();
  // Issuing wrote project:read twice and in the order given. Verifying removes the repeat and
  // sorts, so the claims that come out need not equal those that went in.
  EXPECT_EQ(*verified, (DeploymentClaims{"user-1", "issuer", {Op::deployment_write, Op::project_read}}));
}

TEST(DeploymentCredential, IssuingNeedsClaimsAndASaneClock) {
  const auto signer = test_signer();
  auto no_claims = issue_deployment_credential(signer, std::nullopt, kNowTime);
  ASSERT_FALSE(no_claims);
  EXPECT_EQ(no_claims.error().kind(), ApiError::Kind::Forbidden);

  const DeploymentClaims claims{"user-1", "issuer", {Op::project_read}};
  // A time before 1970 is a fault of the server's own clock, so it is reported as Internal and not
  // as a refusal of the caller.
  auto before_epoch = issue_deployment_credential(signer, claims, SysTime(-std::chrono::seconds(1)));
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error().kind(), ApiError::Kind::Internal);
}

TEST(DeploymentCredential, ExchangeReplyCarriesExpiryInMilliseconds) {
  const auto issued = issue_deployment_credential(test_signer(), DeploymentClaims{"u", "i", {Op::project_read}},
                                                  SysTime(std::chrono::seconds(1000)));
  ASSERT_TRUE(issued);
  const JsonResponse reply = json_response_exchanged_credential(*issued);
  EXPECT_EQ(reply.status, 200u);
  // Issued at 1000 s, the credential expires at 1300 s, which the reply states as 1300000 ms.
  EXPECT_EQ(reply.body, "{\"credential\":\"" + issued->credential + "\",\"expiresAt\":1300000}");
}

TEST(DeploymentCredential, LengthLimitIs8192Bytes) {
  const auto signer = test_signer();
  Payload payload;
  const std::size_t base = signed_payload(payload).size();
  // Pad the payload with an ignored key so the whole credential has exactly the wanted length. Each
  // three payload bytes add four characters; pick padding whose encoding lands on the target.
  auto sized = [&](std::size_t target) -> std::string {
    // The lengths work out as follows. Tag, dots and signature take 53 characters, so 8192 leaves
    // 8139 for the payload, which is what 6104 bytes encode to. One byte more gives 8140
    // characters and a total of 8193. Unpadded base64 skips some lengths, so a target may be
    // missed; the loop then stops and returns an empty string, which fails the size check.
    for (std::size_t pad = 0; pad < 8192; ++pad) {
      Payload p = payload;
      p.extra = ",\"x\":\"" + std::string(pad, 'a') + "\"";
      std::string credential = signed_payload(p);
      if (credential.size() == target) return credential;
      if (credential.size() > target) break;
    }
    return {};
  };
  // Makes sure there is room to pad. If the plain credential were already longer than the target,
  // no padding could reach it.
  ASSERT_LT(base, 8000u);
  const std::string at_limit = sized(8192);
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_TRUE(verify_deployment_credential(signer, at_limit, kNowTime));
  const std::string over = sized(8193);
  ASSERT_EQ(over.size(), 8193u);
  expect_unauthorized(verify_deployment_credential(signer, over, kNowTime));
}

TEST(DeploymentCredential, TimeWindow) {
  struct Case {
    std::string name;
    std::uint64_t issued_at;
    std::uint64_t expires_at;
    bool accepted;
  };
  // The limits come in pairs on either side of the boundary. An issue time may lie up to 60 s
  // ahead of the clock, the expiry must be later than the current whole second, and the lifetime
  // may be 300 s but not 301. With kNowTime at 999 ms, an expiry of kNow + 1 is just 1 ms away and
  // still accepted.
  const std::vector<Case> cases = {
      {"issued now", kNow, kNow + 300, true},
      {"issued 60 s ahead", kNow + 60, kNow + 360, true},
      {"issued 61 s ahead", kNow + 61, kNow + 361, false},
      {"expires the next second", kNow - 299, kNow + 1, true},
      {"expires this second", kNow - 300, kNow, false},
      {"lifetime 301 s", kNow - 1, kNow + 300, false},
      {"expiry before issue passes the lifetime test", kNow + 50, kNow + 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload payload;
    payload.issued_at = c.issued_at;
    payload.expires_at = c.expires_at;
    auto result = verify_deployment_credential(test_signer(), signed_payload(payload), kNowTime);
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().debug();
    } else {
      expect_unauthorized(result);
    }
  }
  // The payload is valid, so the error comes from the clock alone, and it is Internal where a bad
  // credential would be Unauthorized.
  auto before_epoch =
      verify_deployment_credential(test_signer(), signed_payload(Payload{}), SysTime(-std::chrono::seconds(5)));
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error().kind(), ApiError::Kind::Internal);
}

TEST(DeploymentCredential, EveryFaultIsUnauthorized) {
  const auto signer = test_signer();
  const std::string good = signed_payload(Payload{});
  // Proves the base credential is accepted, so each refusal below is due to the one change made to
  // it.
  ASSERT_TRUE(verify_deployment_credential(signer, good, kNowTime));
  const auto last_dot = good.rfind('.');
  const std::string payload_part = good.substr(9, last_dot - 9);

  // Applies one change to a valid payload and signs the result, so the refusal can't come from the
  // signature.
  auto with = [](auto change) {
    Payload p;
    change(p);
    return signed_payload(p);
  };
  std::string one_letter_tag = good;
  one_letter_tag[0] = one_letter_tag[0] == 'w' ? 'W' : 'w';
  std::string changed_payload = good;
  // Index 12 is the fourth character of the payload, where the encoding of the opening characters
  // gives "2", so it becomes "A". It is still a base64url character, which leaves the mismatched
  // signature to be noticed.
  changed_payload[12] = changed_payload[12] == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    std::string credential;
  };
  // Some cases alter the finished text and others sign altered content. Padding on the payload,
  // for instance, is signed along with it, so the signature matches and the padding itself must be
  // refused. The repeated key is made by cutting off the closing brace and adding version a second
  // time, with the same valid value.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"four parts", good + ".x"},
      {"two parts", std::string(kCredentialTag) + "." + payload_part},
      {"tag differs in one letter", one_letter_tag},
      {"payload changed", changed_payload},
      {"padding on the signature", good + "="},
      {"padding on the payload", signed_credential(signer, payload_part + "=")},
      {"signature of another key",
       signed_credential(derive_credential_signing_key("other-admin-key", "dep_test_deployment"), payload_part)},
      {"truncated signature", good.substr(0, good.size() - 1)},
      {"empty payload part", signed_credential(signer, "")},
      {"payload not JSON", signed_credential(signer, b64("not json"))},
      {"trailing characters", signed_credential(signer, b64(Payload{}.json() + " x"))},
      {"repeated key",
       signed_credential(signer, b64(Payload{}.json().substr(0, Payload{}.json().size() - 1) + ",\"version\":1}"))},
      {"version 2", with([](Payload& p) { p.version = "2"; })},
      {"version 256", with([](Payload& p) { p.version = "256"; })},
      {"version as text", with([](Payload& p) { p.version = "\"1\""; })},
      {"another deployment", with([](Payload& p) { p.deployment_id = "\"dep_other_deployment\""; })},
      {"subject of 513 bytes", with([](Payload& p) { p.subject = "\"" + std::string(513, 's') + "\""; })},
      {"empty subject", with([](Payload& p) { p.subject = "\"  \""; })},
      {"subject with a line feed", with([](Payload& p) { p.subject = "\"user\\n1\""; })},
      {"issuer with a control character", with([](Payload& p) { p.issuer = "\"iss\\u0001\""; })},
      {"unknown operation", with([](Payload& p) { p.operations = "[\"deployment:read\",\"deployment:admin\"]"; })},
      {"operation in other case", with([](Payload& p) { p.operations = "[\"Deployment:read\"]"; })},
      {"no operations", with([](Payload& p) { p.operations = "[]"; })},
      {"missing key", signed_credential(signer, b64("{\"version\":1}"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_unauthorized(verify_deployment_credential(signer, c.credential, kNowTime));
  }
  // A signer for another deployment id refuses the credential too.
  expect_unauthorized(
      verify_deployment_credential(derive_credential_signing_key("admin-key", "dep_other_deployment"), good, kNowTime));
}

// Outer white space, a tab included, is trimmed and accepted, whereas a line feed inside the
// subject is refused. Unknown keys are skipped even when their value is nested.
TEST(DeploymentCredential, VerifiedClaimsAreTrimmedSortedAndUnique) {
  Payload payload;
  payload.subject = "\"  user-1 \"";
  payload.issuer = "\"\\tissuer\"";
  payload.operations = "[\"project:read\",\"project:read\",\"deployment:write\"]";
  payload.extra = ",\"unknown\":{\"nested\":[1,2]}";
  auto verified = verify_deployment_credential(test_signer(), signed_payload(payload), kNowTime);
  ASSERT_TRUE(verified) << verified.error().debug();
  EXPECT_EQ(*verified, (DeploymentClaims{"user-1", "issuer", {Op::deployment_write, Op::project_read}}));
}

// The key equals one derived from the tag and the admin key alone, so two deployments with the
// same admin key share it. What separates them is the deploymentId in the payload, and
// verification has to compare it with the signer's own id.
TEST(DeploymentCredential, SigningKeyDependsOnTheAdminKey) {
  EXPECT_EQ(derive_credential_signing_key("admin-key", "dep_a").key,
            derive_tagged_key(kCredentialSigningKeyTag, "admin-key"));
  EXPECT_NE(derive_credential_signing_key("admin-key", "dep_a").key,
            derive_credential_signing_key("admin-kez", "dep_a").key);
}

}  // namespace deployment_credential_test
}  // namespace wexo::server::auth
