// The operator guards: the admin key, deployment credentials and their operations, the owner rule
// of App routes and the slug lookup, with credentials checked against a ManualClock.

#include "server/auth/operator_guards.hpp"

#include <gtest/gtest.h>

#include "tests/server/auth/guard_fixture.hpp"

namespace wexo::server::auth {
namespace operator_guards_test {

using namespace std::chrono_literals;
using Op = DeploymentOperation;
using Kind = ApiError::Kind;

constexpr std::array kAllOperations = {Op::deployment_read, Op::deployment_write, Op::project_read, Op::project_write};

template <class T>
void expect_error(const Result<T, ApiError>& result, Kind kind) {
  ASSERT_FALSE(result) << "expected " << static_cast<int>(kind);
  EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
}

// The admin key with its last byte changed: same length, not the key.
std::string almost_admin_key() {
  std::string key(wexo::testing::kGuardAdminKey);
  key.back() = key.back() == 'x' ? 'y' : 'x';
  return key;
}

class OperatorGuards : public wexo::testing::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    owned_ = add_app("owned-app", "owner-1");
    unowned_ = add_app("unowned-app", std::nullopt);
  }

  Result<db::ProjectRecord, ApiError> by_slug(std::string_view slug, const net::HttpHeaders& headers, bool write) {
    return run(authorize_project_by_slug(slug, state(), headers, write));
  }

  db::ProjectRecord owned_;
  db::ProjectRecord unowned_;
};

TEST_F(OperatorGuards, TheAdminKeyPassesEveryGuardUnderEitherScheme) {
  for (bool signer : {false, true}) {
    with_signer(signer);
    for (const std::string scheme : {"Wexo ", "Bearer "}) {
      SCOPED_TRACE(scheme + (signer ? "with an authority" : "without an authority"));
      const auto headers = authorization(scheme + std::string(wexo::testing::kGuardAdminKey));
      for (Op op : kAllOperations) {
        auto plain = require_operator(state(), headers, op);
        ASSERT_TRUE(plain) << plain.error().debug();
        EXPECT_TRUE(plain->is_admin());
        for (const auto& owner : {std::optional<std::string>("owner-1"), std::optional<std::string>()}) {
          auto project = require_project_operator(owner, state().deployment_authority, headers, op);
          ASSERT_TRUE(project) << project.error().debug();
          EXPECT_TRUE(project->is_admin());
        }
        EXPECT_TRUE(require_admin_operator(state(), headers, op));
      }
      for (bool write : {false, true}) {
        for (const auto* app : {&owned_, &unowned_}) {
          auto found = by_slug(app->slug, headers, write);
          ASSERT_TRUE(found) << found.error().debug();
          EXPECT_EQ(found->id, app->id);
        }
      }
    }
  }
}

TEST_F(OperatorGuards, ATokenOfTheAdminKeysLengthIsNotTheAdminKey) {
  const auto headers = authorization("Bearer " + almost_admin_key());
  for (bool signer : {false, true}) {
    SCOPED_TRACE(signer ? "with an authority" : "without an authority");
    with_signer(signer);
    expect_error(require_operator(state(), headers, Op::deployment_read), Kind::Unauthorized);
    expect_error(require_project_operator(std::nullopt, state().deployment_authority, headers, Op::project_read),
                 Kind::Unauthorized);
    expect_error(require_admin_operator(state(), headers, Op::deployment_read), Kind::Unauthorized);
    expect_error(by_slug("owned-app", headers, false), Kind::Unauthorized);
  }
}

TEST_F(OperatorGuards, WriteOperationsCoverTheirOwnReadsOnly) {
  struct Case {
    Op granted;
    Op required;
    std::optional<Kind> refusal;
  };
  const std::vector<Case> cases = {
      {Op::deployment_write, Op::deployment_read, std::nullopt},
      {Op::deployment_write, Op::deployment_write, std::nullopt},
      {Op::project_write, Op::project_read, std::nullopt},
      {Op::deployment_write, Op::project_read, Kind::Forbidden},
      {Op::deployment_read, Op::deployment_write, Kind::Forbidden},
      {Op::project_read, Op::project_write, Kind::Forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.granted.name()) + " for " + std::string(c.required.name()));
    const auto headers = authorization("Wexo " + credential({c.granted}));
    auto plain = require_operator(state(), headers, c.required);
    auto owner = require_project_operator(std::string("owner-1"), state().deployment_authority, headers, c.required);
    if (c.refusal) {
      expect_error(plain, *c.refusal);
      expect_error(owner, *c.refusal);
    } else {
      ASSERT_TRUE(plain) << plain.error().debug();
      ASSERT_FALSE(plain->is_admin());
      EXPECT_EQ(plain->claims->subject, "owner-1");
      ASSERT_TRUE(owner) << owner.error().debug();
    }
    // A credential never passes the admin-only guard, whatever it grants.
    expect_error(require_admin_operator(state(), headers, c.required), Kind::Forbidden);
  }
}

TEST_F(OperatorGuards, CredentialsAreCheckedAgainstTheAuthoritysClock) {
  const auto headers = authorization("Bearer " + credential({Op::project_write}));
  EXPECT_TRUE(require_operator(state(), headers, Op::project_write));
  clock_.advance(299s);
  EXPECT_TRUE(require_operator(state(), headers, Op::project_write));
  clock_.advance(1s);
  expect_error(require_operator(state(), headers, Op::project_write), Kind::Unauthorized);
}

TEST_F(OperatorGuards, OnlyTheOwnersCredentialPassesAppRoutes) {
  const auto stranger = authorization("Bearer " + credential({Op::project_write}, "someone-else"));
  const auto owner = authorization("Bearer " + credential({Op::project_write}, "owner-1"));
  // A project:write credential is an operator for global routes whoever holds it...
  EXPECT_TRUE(require_operator(state(), stranger, Op::project_write));
  // ...but reaches an App only when its subject is the App's owner.
  expect_error(by_slug("owned-app", stranger, true), Kind::Forbidden);
  expect_error(by_slug("unowned-app", owner, true), Kind::Forbidden);
  expect_error(require_project_operator(std::nullopt, state().deployment_authority, owner, Op::project_write),
               Kind::Forbidden);
  // The owner match is byte for byte.
  expect_error(require_project_operator(std::string("Owner-1"), state().deployment_authority, owner, Op::project_write),
               Kind::Forbidden);
  auto found = by_slug("owned-app", owner, true);
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->id, owned_.id);
  EXPECT_EQ(found->owner_user_id, "owner-1");
}

TEST_F(OperatorGuards, TheWriteFlagAsksForProjectWrite) {
  const auto reader = authorization("Bearer " + credential({Op::project_read}));
  EXPECT_TRUE(by_slug("owned-app", reader, false));
  expect_error(by_slug("owned-app", reader, true), Kind::Forbidden);
  const auto writer = authorization("Bearer " + credential({Op::project_write}));
  EXPECT_TRUE(by_slug("owned-app", writer, false));
  EXPECT_TRUE(by_slug("owned-app", writer, true));
}

TEST_F(OperatorGuards, SlugLookupNeedsAToken) {
  const net::HttpHeaders none;
  const auto wrong = authorization("Bearer wrong");
  const auto admin = authorization("Bearer " + std::string(wexo::testing::kGuardAdminKey));
  expect_error(by_slug("owned-app", none, false), Kind::Unauthorized);
  expect_error(by_slug("no-such-app", none, true), Kind::Unauthorized);
  expect_error(by_slug("owned-app", authorization("Basic abc"), false), Kind::Unauthorized);
  // The caller comes before the App: a wrong token is Unauthorized whatever the slug, and an
  // unknown slug NotFound for a caller the guard admits.
  expect_error(by_slug("no-such-app", wrong, false), Kind::Unauthorized);
  expect_error(by_slug("no-such-app", admin, false), Kind::NotFound);
  expect_error(by_slug("owned-app", wrong, false), Kind::Unauthorized);
  // So is a credential without the operation Forbidden before the lookup.
  expect_error(by_slug("no-such-app", authorization("Bearer " + credential({Op::project_read})), true),
               Kind::Forbidden);
  // The slug is compared exactly.
  expect_error(by_slug("Owned-App", admin, false), Kind::NotFound);
  expect_error(by_slug(" owned-app", admin, false), Kind::NotFound);
}

TEST_F(OperatorGuards, NoTokenMeansNoQuery) {
  // With the pool closed, any statement fails with Database: a request without a token, or with one
  // the guard refuses, never gets that far; one with a token it admits does.
  db().close();
  expect_error(by_slug("owned-app", net::HttpHeaders{}, false), Kind::Unauthorized);
  expect_error(by_slug("no-such-app", authorization("Bearer"), false), Kind::Unauthorized);
  expect_error(by_slug("owned-app", authorization("Bearer wrong"), false), Kind::Unauthorized);
  expect_error(by_slug("owned-app", authorization("Bearer " + std::string(wexo::testing::kGuardAdminKey)), false),
               Kind::Database);
}

}  // namespace operator_guards_test
}  // namespace wexo::server::auth
