// The operator check: the admin key, deployment credentials and the operation they grant.

#include "server/auth/operator_credential.hpp"

#include <gtest/gtest.h>

#include "server/auth/token_digest.hpp"

#include <memory>
#include <string>

namespace wexo::server::auth {
namespace operator_credential_test {

using Op = DeploymentOperation;
using SysTime = std::chrono::system_clock::time_point;

// Credentials are issued and checked against this fixed instant, so expiry does not depend on when
// the tests run.
const SysTime kNow = SysTime(std::chrono::seconds(1'700'000'000));
constexpr std::string_view kAdminKey = "wexo-admin-key-0123456789";

// Without a signer credential_signer stays null, which leaves the admin key as the only way in.
// The signing key is derived from the admin key, so two authorities with different admin keys do
// not accept each other's credentials.
DeploymentAuthority authority(bool with_signer, std::string admin_key = std::string(kAdminKey)) {
  DeploymentAuthority out;
  out.admin_key = std::make_shared<const AdminKey>(admin_key);
  if (with_signer) {
    out.credential_signer =
        std::make_shared<const DeploymentCredentialSigner>(derive_credential_signing_key(admin_key, "dep_operator"));
  }
  return out;
}

// The authority must have been made with a signer, since the pointer is dereferenced unchecked. A
// fatal assertion cannot be used in a function that returns a value, so a failed issue is recorded
// and an empty string returned.
std::string credential_for(const DeploymentAuthority& with, std::vector<DeploymentOperation> operations,
                           SysTime at = kNow) {
  auto issued = issue_deployment_credential(*with.credential_signer,
                                            DeploymentClaims{"user-1", "issuer", std::move(operations)}, at);
  EXPECT_TRUE(issued);
  return issued ? issued->credential : std::string();
}

void expect_error(const Result<AuthorizedOperator, ApiError>& result, ApiError::Kind kind) {
  // This stops before error() is read from a successful result, but it returns only from the
  // helper; the calling test goes on.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
}

TEST(IsAdminKey, ComparesWholeKeysAndNeverMatchesEmpty) {
  std::string last_changed(kAdminKey);
  // Flipping the lowest bit changes one character and keeps the length: the final '9' becomes '8',
  // and below the first 'w' becomes 'v'. A comparison that skipped either end would miss one of
  // them.
  last_changed.back() ^= 1;
  std::string first_changed(kAdminKey);
  first_changed.front() ^= 1;
  const std::string longer = std::string(kAdminKey) + "x";
  struct Case {
    std::string_view token;
    std::string_view key;
    bool matches;
  };
  // Besides the changed characters, the cases cover a token one character short and one too long,
  // so neither may match as a prefix of the other. An empty key matches nothing, not even an empty
  // token.
  const Case cases[] = {
      {kAdminKey, kAdminKey, true},
      {last_changed, kAdminKey, false},
      {first_changed, kAdminKey, false},
      {kAdminKey.substr(0, kAdminKey.size() - 1), kAdminKey, false},
      {longer, kAdminKey, false},
      {"", kAdminKey, false},
      {"", "", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    // The key hashed per check, and the key hashed once and kept for many checks.
    EXPECT_EQ(is_admin_key(c.token, c.key), c.matches) << c.token << " against " << c.key;
    // One kept key serves several checks, and the repeated one below shows that earlier checks do
    // not alter its answer.
    const AdminKey kept(c.key);
    EXPECT_EQ(kept.matches(c.token), c.matches) << c.token << " against " << c.key;
    EXPECT_EQ(is_admin_key(c.token, kept), c.matches) << c.token << " against " << c.key;
    EXPECT_EQ(kept.matches(c.token), c.matches) << "a second check of " << c.token;
    // With the token's digest worked out by the caller (the memo of presented tokens).
    EXPECT_EQ(kept.matches(c.token, presented_token_digests("pepper", c.token).plain), c.matches)
        << c.token << " against " << c.key << " by its digest";
  }
}

TEST(AuthorizeDeploymentCredential, TheAdminKeyIsAdminForEveryOperation) {
  // The admin key must not depend on a signer being configured, so both kinds of authority are
  // tried.
  for (bool with_signer : {false, true}) {
    for (Op op : {Op::deployment_read, Op::deployment_write, Op::project_read, Op::project_write}) {
      auto result = authorize_deployment_credential(kAdminKey, authority(with_signer), op, kNow);
      ASSERT_TRUE(result) << result.error().debug();
      EXPECT_TRUE(result->is_admin());
    }
  }
}

TEST(AuthorizeDeploymentCredential, WithoutASignerEverythingElseIsUnauthorized) {
  std::string last_changed(kAdminKey);
  // The replacement is chosen to differ from the last character; this key ends in '9', so it
  // becomes 'x' and the length stays the same.
  last_changed.back() = last_changed.back() == 'x' ? 'y' : 'x';
  for (std::string_view token : {std::string_view(last_changed), std::string_view(""), std::string_view("anything")}) {
    SCOPED_TRACE(token);
    expect_error(authorize_deployment_credential(token, authority(false), Op::deployment_read, kNow),
                 ApiError::Kind::Unauthorized);
  }
  // An empty admin key never lets an empty token in.
  expect_error(authorize_deployment_credential("", authority(false, ""), Op::deployment_read, kNow),
               ApiError::Kind::Unauthorized);
}

TEST(AuthorizeDeploymentCredential, CredentialsGrantTheirOperationsAndTheReadsTheyCover) {
  const auto with = authority(true);
  const std::string write_deployment = credential_for(with, {Op::deployment_write});
  // deployment:read was never granted by name; it passes because deployment:write covers it.
  auto passes = authorize_deployment_credential(write_deployment, with, Op::deployment_read, kNow);
  ASSERT_TRUE(passes) << passes.error().debug();
  ASSERT_FALSE(passes->is_admin());
  EXPECT_EQ(passes->claims->subject, "user-1");
  // The claims carry what was granted, not what was asked for: the write operation, although a
  // read was required.
  EXPECT_EQ(passes->claims->operations, std::vector<DeploymentOperation>{Op::deployment_write});
  // The credential itself is valid and only lacks the operation, hence Forbidden and not
  // Unauthorized.
  expect_error(authorize_deployment_credential(write_deployment, with, Op::project_read, kNow),
               ApiError::Kind::Forbidden);

  const std::string read_project = credential_for(with, {Op::project_read});
  EXPECT_TRUE(authorize_deployment_credential(read_project, with, Op::project_read, kNow));
  expect_error(authorize_deployment_credential(read_project, with, Op::project_write, kNow), ApiError::Kind::Forbidden);
}

TEST(AuthorizeDeploymentCredential, BadCredentialsAreUnauthorizedNeverForbidden) {
  const auto with = authority(true);
  // Issued 300 seconds before the check, the credential is already expired at exactly that age. It
  // does grant project:read, so the time is the only reason for the refusal.
  const std::string expired = credential_for(with, {Op::project_read}, kNow - std::chrono::seconds(300));
  expect_error(authorize_deployment_credential(expired, with, Op::project_read, kNow), ApiError::Kind::Unauthorized);
  expect_error(authorize_deployment_credential("wexo-dc1.x.y", with, Op::project_read, kNow),
               ApiError::Kind::Unauthorized);
  // Signed under another admin key.
  const auto other = authority(true, "another-admin-key");
  // The operation and the times are right here; only the key behind the signature differs, and
  // that alone makes the credential Unauthorized.
  expect_error(authorize_deployment_credential(credential_for(other, {Op::project_read}), with, Op::project_read, kNow),
               ApiError::Kind::Unauthorized);
  // A clock before the epoch is Internal.
  expect_error(authorize_deployment_credential(credential_for(with, {Op::project_read}), with, Op::project_read,
                                               SysTime(-std::chrono::seconds(1))),
               ApiError::Kind::Internal);
}

}  // namespace operator_credential_test
}  // namespace wexo::server::auth
