// Deployment operations, claim texts and the check of one operation against the claims.

#include "server/auth/deployment_operation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexo::server::auth {
namespace deployment_operation_test {

using Op = DeploymentOperation;

// Names and operations are checked in both directions, so a new operation needs a row in this
// table to have its spelling pinned.
TEST(DeploymentOperation, NamesMatchExactly) {
  const std::vector<std::pair<std::string, Op>> known = {{"deployment:read", Op::deployment_read},
                                                         {"deployment:write", Op::deployment_write},
                                                         {"project:read", Op::project_read},
                                                         {"project:write", Op::project_write}};
  for (const auto& [name, op] : known) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Op::from_name(name), op);
    EXPECT_EQ(Op(op).name(), name);
  }
  // Near misses that only an exact, whole-string comparison refuses: a changed case, a trailing
  // blank, the empty string and a prefix without its action.
  for (const std::string name : {"Deployment:read", "project:Read", "project:read ", "", "project", "admin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Op::from_name(name), std::nullopt);
  }
  // Order and duplicates survive the conversion: three operations in, three names out, with
  // project:write still at both ends.
  EXPECT_EQ(operation_names({Op::project_write, Op::deployment_read, Op::project_write}),
            (std::vector<std::string>{"project:write", "deployment:read", "project:write"}));
}

TEST(DeploymentOperation, AllowedOperationsSkipUnknownNamesAndKeepDuplicates) {
  // The unknown project:admin is dropped without an error, while both copies of project:write
  // stay, so three names give two operations.
  EXPECT_EQ(parse_allowed_operations({"project:write", "project:admin", "project:write"}),
            (std::vector<Op>{Op::project_write, Op::project_write}));
  EXPECT_TRUE(parse_allowed_operations({}).empty());
}

// Unlike the allowed list, one unknown name here refuses the whole list, even when a known name
// such as deployment:read comes before it.
TEST(DeploymentOperation, CredentialOperationsRefuseUnknownNames) {
  auto parsed = parse_credential_operations({"project:read", "deployment:write", "project:read"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (std::vector<Op>{Op::project_read, Op::deployment_write, Op::project_read}));
  for (const auto& names :
       std::vector<std::vector<std::string>>{{"deployment:read", "deployment:admin"}, {"Deployment:read"}}) {
    auto refused = parse_credential_operations(names);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Unauthorized);
  }
}

TEST(ClaimText, IsTrimmedAndBounded) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> cleaned;
  };
  // The length limit counts bytes after trimming: a blank, 512 letters and a blank make 514 bytes
  // and still pass, while 513 letters without blanks do not. Blanks at the ends are removed, but a
  // control character inside refuses the text. The DEL literal is split in two because a hex
  // escape takes every hex digit that follows, so the 1 would otherwise become part of it.
  const std::vector<Case> cases = {
      {"plain", "user-1", "user-1"},
      {"surrounding blanks", "  user-1\t\n", "user-1"},
      {"unicode white space trimmed", "\u3000user-1\u00A0", "user-1"},
      {"512 bytes after trimming", " " + std::string(512, 'a') + " ", std::string(512, 'a')},
      {"513 bytes", std::string(513, 'a'), std::nullopt},
      {"empty", "", std::nullopt},
      {"blanks only", " \t ", std::nullopt},
      {"line feed inside", "user\n1", std::nullopt},
      {"DEL inside",
       "user\x7F"
       "1",
       std::nullopt},
      {"C1 control inside", "user\u0085x\u0090", std::nullopt},
      {"not UTF-8", "user\xFF", std::nullopt},
      {"non-ASCII letters", "J\u00FCrgen", "J\u00FCrgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_claim_text(c.text), c.cleaned);
    auto validated = validate_claim_text(c.text);
    // Both functions must agree on which texts are acceptable; they differ in how they refuse, one
    // with nullopt and the other with an Unauthorized error.
    EXPECT_EQ(validated.has_value(), c.cleaned.has_value());
    if (!validated) {
      EXPECT_EQ(validated.error().kind(), ApiError::Kind::Unauthorized);
    }
  }
}

TEST(AuthorizeDeploymentOperation, WriteCoversItsOwnReadOnly) {
  struct Case {
    std::vector<Op> granted;
    Op required;
    bool allowed;
  };
  // A write grant covers the read of its own family and nothing across families: project:write
  // admits project:read but not deployment:read. A read grant never widens to write, and an empty
  // grant list admits nothing.
  const std::vector<Case> cases = {
      {{Op::project_write}, Op::project_read, true},
      {{Op::project_read}, Op::project_write, false},
      {{Op::project_write}, Op::deployment_read, false},
      {{Op::deployment_write}, Op::deployment_read, true},
      {{Op::deployment_write}, Op::project_read, false},
      {{Op::deployment_read}, Op::deployment_write, false},
      {{Op::deployment_read, Op::project_read}, Op::project_read, true},
      {{}, Op::deployment_read, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Op(c.required).name()) + " with " + std::to_string(c.granted.size()) + " grants");
    // The subject equals the owner passed below, so the operations alone decide each case.
    const DeploymentClaims claims{"user-1", "issuer", c.granted};
    auto result = authorize_deployment_operation(claims, c.required, "user-1");
    EXPECT_EQ(result.has_value(), c.allowed);
    if (!result) {
      EXPECT_EQ(result.error().kind(), ApiError::Kind::Forbidden);
    }
  }
}

TEST(AuthorizeDeploymentOperation, TheOwnerMustBeTheSubject) {
  // project:write covers the project:read asked for below, so only the owner can cause a refusal.
  // The match is case-sensitive, and an absent owner matches no subject.
  const DeploymentClaims claims{"user-1", "issuer", {Op::project_write}};
  EXPECT_TRUE(authorize_deployment_operation(claims, Op::project_read, "user-1"));
  EXPECT_FALSE(authorize_deployment_operation(claims, Op::project_read, "user-2"));
  EXPECT_FALSE(authorize_deployment_operation(claims, Op::project_read, "USER-1"));
  EXPECT_FALSE(authorize_deployment_operation(claims, Op::project_read, std::nullopt));
  // The admin key (absent claims) is allowed everything, with or without an owner.
  EXPECT_TRUE(authorize_deployment_operation(std::nullopt, Op::deployment_write, std::nullopt));
  EXPECT_TRUE(authorize_deployment_operation(std::nullopt, Op::project_write, "anyone"));
}

}  // namespace deployment_operation_test
}  // namespace wexo::server::auth
