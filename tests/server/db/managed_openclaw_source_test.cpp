// Which profile versions count as managed by an OpenClaw source.
#include "server/db/profile_rollout.hpp"

#include <gtest/gtest.h>

#include "common/json/reader.hpp"

namespace wexo::server::db {
namespace managed_openclaw_source_test {

// Checks when any_managed_openclaw_source reports a managed source, with rows that have just their
// source filled in from JSON text. The type must be exactly "openclaw", and of the values tried
// for managed the boolean false alone switches it off.
ProfileVersionRow version_with_source(std::string_view source) {
  ProfileVersionRow row;
  row.source = json::read_json(source).value();
  return row;
}

TEST(AnyManagedOpenClawSource, ManagedUnlessExplicitlyFalse) {
  struct Case {
    std::string_view source;
    bool managed;
  };
  // The strings "no" and "false" are not the boolean, so they still count as managed, as does a
  // missing member.
  const Case cases[] = {
      {R"({"type":"openclaw","managed":false})", false},
      {R"({"type":"openclaw"})", true},
      {R"({"type":"openclaw","managed":true})", true},
      {R"({"type":"openclaw","managed":"no"})", true},
      {R"({"type":"openclaw","managed":"false"})", true},
      {R"({"type":"OpenClaw"})", false},
      {R"({"type":"manual"})", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    const ProfileVersionRow versions[] = {version_with_source(c.source)};
    EXPECT_EQ(any_managed_openclaw_source(versions), c.managed) << c.source;
  }
  // The match comes last, after two rows that do not count, so the search has to go past them. An
  // empty span has no match.
  const ProfileVersionRow mixed[] = {version_with_source(R"({"type":"manual"})"),
                                     version_with_source(R"({"type":"openclaw","managed":false})"),
                                     version_with_source(R"({"type":"openclaw"})")};
  EXPECT_TRUE(any_managed_openclaw_source(mixed));
  EXPECT_FALSE(any_managed_openclaw_source(std::span<const ProfileVersionRow>{}));
}

}  // namespace managed_openclaw_source_test
}  // namespace wexo::server::db
