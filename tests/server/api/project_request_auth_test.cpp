// Project request authentication and trace access: the admin key, project API keys looked up by
// digest among the unrevoked keys, and the App, permission and scope rules of trace reads.

#include "server/api/project_request_auth.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/auth/guard_fixture.hpp"

namespace wexo::server::api {
namespace project_request_auth_test {

using auth::DeploymentOperation;
using Kind = ApiError::Kind;

// Checks who a request's Authorization header makes the caller, and which traces that caller may
// read. The fixture stores two Apps, and its helpers put a header through
// authenticate_project_request or authorize_trace_access. Tests add keys with chosen scopes and
// permissions and compare the caller, the profile filter or the kind of refusal. Authentication
// accepts a key of either App; matching the key to the App in the slug is left to trace access.
template <class T>
void expect_error(const Result<T, ApiError>& result, Kind kind) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
}

class ProjectRequestAuth : public wexo::testing::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    // A skip or fatal failure in the base SetUp just returns from that function, so without this
    // check add_app would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_app("demo", "owner-1");
    other_ = add_app("other", std::nullopt);
  }

  Result<AuthenticatedCaller, ApiError> authenticate(std::string header) {
    return run(authenticate_project_request(state(), authorization(std::move(header))));
  }
  Result<TraceAccess, ApiError> traces(std::string_view slug, std::string header) {
    return run(authorize_trace_access(slug, state(), authorization(std::move(header))));
  }

  // Owned by "owner-1", while other_ has no owner; the tests rely on the difference when a
  // credential belongs to someone else.
  db::ProjectRecord app_;
  db::ProjectRecord other_;
};

TEST_F(ProjectRequestAuth, TheAdminKeyIsTheOperatorUnderEitherSchemeWithoutTheDatabase) {
  // With the database closed first, success shows that the admin key is recognised without a
  // query.
  db().close();
  // The trailing space is part of each scheme, since the key is appended directly.
  for (const std::string scheme : {"Bearer ", "Wexo "}) {
    SCOPED_TRACE(scheme);
    auto caller = authenticate(scheme + std::string(wexo::testing::kGuardAdminKey));
    ASSERT_TRUE(caller) << caller.error().debug();
    EXPECT_TRUE(caller->is_operator());
  }
}

TEST_F(ProjectRequestAuth, ReadsKeysAfterTheBearerSchemeOnly) {
  const std::string key = add_key(app_.id);
  // The local variable hides the fixture method of the same name even inside its own initializer,
  // so this-> is required.
  const std::string credential = this->credential({DeploymentOperation::deployment_write});
  struct Case {
    std::string name;
    std::string header;
    // No value means that the header must be accepted.
    std::optional<Kind> refusal;
  };
  // Unauthorized means that no key could be read from the header; Forbidden means that one was
  // read but matches no stored key. A credential after Bearer thus gives Forbidden and after Wexo
  // Unauthorized. The unknown key swaps the last character, "0" for "1" and anything else for "0",
  // so it keeps its length but always differs.
  const std::vector<Case> cases = {
      {"bearer key", "Bearer " + key, std::nullopt},
      {"blanks around the key", "Bearer   " + key + "  ", std::nullopt},
      {"lower-case scheme", "bearer " + key, Kind::Unauthorized},
      {"scheme without space", "Bearer" + key, Kind::Unauthorized},
      {"own scheme", "Wexo " + key, Kind::Unauthorized},
      {"byte 0x80", "Bearer " + key + "\x80", Kind::Unauthorized},
      {"byte 0xC3", "Bearer \xC3\xA9" + key, Kind::Unauthorized},
      {"empty", "", Kind::Unauthorized},
      {"credential after Bearer is hashed as a key", "Bearer " + credential, Kind::Forbidden},
      {"credential under the own scheme", "Wexo " + credential, Kind::Unauthorized},
      {"wrong admin key", "Bearer " + std::string(wexo::testing::kGuardAdminKey) + "x", Kind::Forbidden},
      {"unknown key", "Bearer " + key.substr(0, key.size() - 1) + (key.back() == '0' ? "1" : "0"), Kind::Forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller = authenticate(c.header);
    if (c.refusal) {
      expect_error(caller, *c.refusal);
    } else {
      ASSERT_TRUE(caller) << caller.error().debug();
      ASSERT_FALSE(caller->is_operator());
      // Holds because the test adds a single key, so last_key_id_ still belongs to it.
      EXPECT_EQ(caller->api_key->id, last_key_id_);
      EXPECT_EQ(caller->api_key->project_id, app_.id);
    }
  }
  // Headers without any Authorization entry are refused like the empty value above.
  expect_error(run(authenticate_project_request(state(), net::HttpHeaders{})), Kind::Unauthorized);
}

TEST_F(ProjectRequestAuth, ARevokedKeyIsForbiddenLikeAnUnknownOne) {
  const std::string key = add_key(app_.id);
  // Accepting the key first proves that the later refusal is due to the revocation.
  ASSERT_TRUE(authenticate("Bearer " + key));
  ASSERT_TRUE(run(db().revoke_api_key(last_key_id_)));
  expect_error(authenticate("Bearer " + key), Kind::Forbidden);
}

TEST_F(ProjectRequestAuth, AKeyOfAnyAppAuthenticates) {
  const std::string key = add_key(other_.id);
  auto caller = authenticate("Bearer " + key);
  ASSERT_TRUE(caller) << caller.error().debug();
  EXPECT_EQ(caller->api_key->project_id, other_.id);
}

TEST_F(ProjectRequestAuth, OperatorsReadEveryTraceOfTheApp) {
  for (const auto* app : {&app_, &other_}) {
    auto access = traces(app->slug, "Bearer " + std::string(wexo::testing::kGuardAdminKey));
    ASSERT_TRUE(access) << access.error().debug();
    EXPECT_EQ(access->project.id, app->id);
    // An unset filter means no restriction by profile; a key with selected profiles gets a list
    // instead.
    EXPECT_EQ(access->profile_filter, std::nullopt);
  }
  // An owner credential with project_read gets the same unrestricted access as the admin key.
  auto owner = traces("demo", "Wexo " + credential({DeploymentOperation::project_read}));
  ASSERT_TRUE(owner) << owner.error().debug();
  EXPECT_EQ(owner->profile_filter, std::nullopt);
}

TEST_F(ProjectRequestAuth, KeysReadTheTracesOfTheirScope) {
  auth::ApiKeyPermissions reader = auth::kDefaultApiKeyPermissions;
  // The default permissions do not reach traces, as the "project none" case further down shows, so
  // read is granted here explicitly.
  reader.project = auth::ResourcePermission::read;
  std::vector<Uuid> profiles = {add_profile(app_.id), add_profile(app_.id)};
  // The filter is compared element by element below, so the ids are put in ascending order before
  // they are both stored and expected.
  std::sort(profiles.begin(), profiles.end());

  auto selected = traces("demo", "Bearer " + add_key(app_.id, auth::ApiKeyScopeSelected{profiles}, reader));
  ASSERT_TRUE(selected) << selected.error().debug();
  EXPECT_EQ(selected->project.id, app_.id);
  EXPECT_EQ(selected->profile_filter, profiles);

  // Write permission has to include reading, and the scope for all profiles leaves the filter
  // unset.
  reader.project = auth::ResourcePermission::write;
  auto all = traces("demo", "Bearer " + add_key(app_.id, auth::ApiKeyScopeAll{}, reader));
  ASSERT_TRUE(all) << all.error().debug();
  EXPECT_EQ(all->profile_filter, std::nullopt);
}

TEST_F(ProjectRequestAuth, TraceAccessRefusals) {
  // With write on the project these keys lack no permission, so their refusals come from the wrong
  // App or the revocation.
  auth::ApiKeyPermissions writer = auth::kDefaultApiKeyPermissions;
  writer.project = auth::ResourcePermission::write;
  const std::string foreign = add_key(other_.id, auth::ApiKeyScopeAll{}, writer);
  const std::string no_project = add_key(app_.id, auth::ApiKeyScopeAll{}, auth::kDefaultApiKeyPermissions);
  const std::string revoked = add_key(app_.id, auth::ApiKeyScopeAll{}, writer);
  // Has to follow directly on adding that key, because last_key_id_ names the latest one.
  ASSERT_TRUE(run(db().revoke_api_key(last_key_id_)));
  struct Case {
    std::string name;
    std::string slug;
    std::string header;
    Kind refusal;
    std::string_view code;
  };
  // The cases also fix the order of checks. Without a token an unknown App gives Unauthorized, so
  // authentication precedes the slug lookup; a key without project permission gets NotFound there,
  // so the lookup precedes the permission check. A wrong admin key is Unauthorized here, though
  // plain authentication calls it Forbidden.
  const std::vector<Case> cases = {
      {"another App's key", "demo", "Bearer " + foreign, Kind::AgentAccessDenied, "agent_access_denied"},
      {"project none", "demo", "Bearer " + no_project, Kind::EndpointAccessDenied, "endpoint_access_denied"},
      {"revoked key", "demo", "Bearer " + revoked, Kind::Forbidden, "FORBIDDEN"},
      {"unknown key", "demo", "Bearer wexo_pk_unknown", Kind::Forbidden, "FORBIDDEN"},
      {"wrong admin key: the operator path's error", "demo",
       "Bearer " + std::string(wexo::testing::kGuardAdminKey) + "x", Kind::Unauthorized, "UNAUTHORIZED"},
      {"another owner's credential", "demo",
       "Bearer " + credential({DeploymentOperation::project_read}, "someone-else"), Kind::Forbidden, "FORBIDDEN"},
      {"key under the own scheme", "demo", "Wexo " + no_project, Kind::Unauthorized, "UNAUTHORIZED"},
      {"no token", "demo", "", Kind::Unauthorized, "UNAUTHORIZED"},
      {"no token, unknown App", "nope", "", Kind::Unauthorized, "UNAUTHORIZED"},
      {"unknown App", "nope", "Bearer " + no_project, Kind::NotFound, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto access = traces(c.slug, c.header);
    expect_error(access, c.refusal);
    // The assertion inside expect_error returns from that helper alone, so this guard keeps
    // error() from being called on a success.
    if (!access) {
      EXPECT_EQ(access.error().code(), c.code);
    }
  }
}

}  // namespace project_request_auth_test
}  // namespace wexo::server::api
