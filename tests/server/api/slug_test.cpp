// Slug normalisation and derivation for Apps, profiles and endpoints.
#include "server/api/slug.hpp"

#include <gtest/gtest.h>

#include <set>

namespace wexo::server::api {
namespace slug_test {

// Checks how slug text is trimmed, lower-cased and validated, and how a slug is made from a name
// when none is given. An explicit slug is either accepted or refused, never replaced. For a name
// that gives no valid slug, derive_slug fails, whereas derive_project_slug tries a "project-"
// prefix and then random digits. The refusals go through expect_invalid, which compares kind,
// message and status together.
constexpr std::string_view kSlugMessage = "slug must contain 3-64 lowercase letters, numbers, or single hyphens";

// ASSERT returns early on an unexpected success, so error() is read only when there is one.
// `label` tells apart the inputs of a loop.
void expect_invalid(const Result<std::string, ApiError>& result, std::string_view message, std::string_view label) {
  ASSERT_FALSE(result.has_value()) << label << " gave " << *result;
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Invalid) << label;
  EXPECT_EQ(result.error().display(), message) << label;
  EXPECT_EQ(result.error().status(), 400u) << label;
}

// "project-" is 8 characters and 8 lower-case hex digits follow, 16 in all, as in
// "project-0a1b2c3d".
bool is_random_project_slug(const std::string& slug) {
  if (slug.size() != 16 || slug.rfind("project-", 0) != 0) return false;
  for (char c : slug.substr(8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(NormalizeSlug, TrimsLowersAndChecksTheRule) {
  EXPECT_EQ(normalize_slug(" My-App ").value(), "my-app");
  EXPECT_EQ(normalize_slug("\tABC123\n").value(), "abc123");
  // 64 is the longest length allowed and passes unchanged; 65 is refused below.
  const std::string sixty_four(64, 'a');
  EXPECT_EQ(normalize_slug(sixty_four).value(), sixty_four);

  const std::string sixty_five(65, 'a');
  // Each entry breaks the rule in its own way: too short, double, leading or trailing hyphen, too
  // long, non-ASCII letters, nothing left after trimming, and a character that is not allowed. One
  // literal is split after its escape because "b" and "e" are hex digits and would otherwise be
  // read as part of it.
  for (std::string_view bad : {std::string_view("ab"), std::string_view("a--b"), std::string_view("-ab"),
                               std::string_view("ab-"), std::string_view(sixty_five),
                               std::string_view("\xC3\xBC"
                                                "ber"),
                               std::string_view("caf\xC3\xBC"), std::string_view(""), std::string_view("   "),
                               std::string_view("a_b"), std::string_view("a b")}) {
    expect_invalid(normalize_slug(bad), kSlugMessage, bad);
  }
}

TEST(DeriveSlug, ExplicitSlugWinsElseTheNameMustGiveOne) {
  // Spaces become hyphens, and the closing "!" leaves no hyphen at the end.
  EXPECT_EQ(derive_slug(std::nullopt, "Customer Support Bot!").value(), "customer-support-bot");
  // The explicit slug is normalised as well, and the name is then not used.
  EXPECT_EQ(derive_slug(std::string(" Given "), "Customer Support Bot!").value(), "given");
  expect_invalid(derive_slug(std::nullopt, "!!"), "name cannot produce a valid slug", "!!");
  // slugify stops after 64 characters, leaving "-" and one more: 65 characters, not a slug.
  std::string long_name(63, 'a');
  long_name += " bc";
  expect_invalid(derive_slug(std::nullopt, long_name), "name cannot produce a valid slug", "65-character candidate");
  // An explicit empty slug is checked, not replaced by the name's.
  expect_invalid(derive_slug(std::string(""), "Good Name"), kSlugMessage, "explicit empty");
  // Reserved words are App-only: a profile may be called "health".
  EXPECT_EQ(derive_slug(std::nullopt, "Health").value(), "health");
}

TEST(DeriveProjectSlug, FallsBackToProjectPrefixThenRandomDigits) {
  EXPECT_EQ(derive_project_slug(std::nullopt, "My App").value(), "my-app");
  // "ai" has two characters, one too few, and the prefix makes it long enough.
  EXPECT_EQ(derive_project_slug(std::nullopt, "AI").value(), "project-ai");

  // Question marks leave nothing to prefix, so the digits are random, and two calls must differ.
  const std::string first = derive_project_slug(std::nullopt, "???").value();
  const std::string second = derive_project_slug(std::nullopt, "???").value();
  EXPECT_TRUE(is_random_project_slug(first)) << first;
  EXPECT_TRUE(is_random_project_slug(second)) << second;
  EXPECT_NE(first, second);

  std::string long_name(63, 'a');
  long_name += " bc";
  // The 65-character candidate is already too long and a prefix would only lengthen it, so the
  // random form is used.
  const std::string random = derive_project_slug(std::nullopt, long_name).value();
  EXPECT_TRUE(is_random_project_slug(random)) << random;

  // The fallbacks apply to names only: a bad explicit slug is an error even when the name would
  // give a good one.
  expect_invalid(derive_project_slug(std::string("a--b"), "My App"), kSlugMessage, "explicit a--b");
}

// A fixed first path segment would shadow the App's /{slug}/v1/ routes.
TEST(DeriveProjectSlug, RefusesOrAvoidsSlugsThatFixedRoutesOwn) {
  for (std::string_view word : {"apps", "project", "assets", "brand", "api", "health", "pair"}) {
    expect_invalid(derive_project_slug(std::string(word), "My App"), "slug is reserved", word);
  }
  // The reserved check sees the normalised text, so case and spaces do not get a reserved word
  // through.
  expect_invalid(derive_project_slug(std::string(" APPS "), "My App"), "slug is reserved", "APPS normalised");
  // A reserved word that comes from the name is avoided with the prefix and not refused.
  EXPECT_EQ(derive_project_slug(std::nullopt, "Health").value(), "project-health");
  EXPECT_EQ(derive_project_slug(std::nullopt, "Brand").value(), "project-brand");
  EXPECT_EQ(derive_project_slug(std::nullopt, "v1").value(), "project-v1");
  // Only the whole slug counts; starting with a reserved word is fine.
  EXPECT_EQ(derive_project_slug(std::nullopt, "Apps Store").value(), "apps-store");
  EXPECT_TRUE(is_reserved_app_slug("v1"));
  EXPECT_FALSE(is_reserved_app_slug("local-app"));
}

}  // namespace slug_test
}  // namespace wexo::server::api
