/*
 * Checks how a runtime release is built, hashed, validated and read from JSON. The tests let
 * RuntimeRelease::create derive the content hash from small_manifest(), then break parts of a copy
 * and compare the exact error text, which also fixes the order of the checks. The JSON tests feed
 * text to the strict release decoder, the bootstrap reply parser and the optional-release parser,
 * whose messages carry line and column. Decoding does not check the hash: sha256:00 is decoded
 * without complaint, and only validate() compares a hash with its manifest.
 */
#include "runtime/manifest/release.hpp"
#include "common/json/codec.hpp"
#include "runtime/manifest/encoding.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace wexo::runtime {
namespace release_test {

using wexo::testing::small_manifest;

// The endpoint leaves out its timeout, which lets the bootstrap test see the default of 30000.
// DecodingRules depends on the length of this text, 235 bytes: with 50 bytes before it and 12 for
// the comma and the quoted createdBy after it, the error falls at column 297.
const char* kManifestJson =
    R"({"schemaVersion":1,"projectId":"p1","providers":[{"id":"p","providerType":"t","capabilities":["chat"]}],)"
    R"("agents":[{"id":"a","name":"A","provider":"p","capabilities":["chat"]}],)"
    R"("endpoints":[{"name":"e","agent":"a","capability":"chat"}]})";

// The extras are raw JSON fragments that bring their own commas: extra_before has to end with one
// and extra_after has to start with one.
std::string release_object(std::string_view extra_before, std::string_view extra_after) {
  return "{" + std::string(extra_before) + R"("version":3,"contentHash":"sha256:00","manifest":)" + kManifestJson +
         std::string(extra_after) + "}";
}

TEST(ContentHash, FormAndStability) {
  const std::string hash = small_manifest().content_hash().value();
  // Seven characters of "sha256:" plus 64 hex digits for a 32-byte digest make 71.
  ASSERT_EQ(hash.size(), 71u);
  EXPECT_TRUE(hash.starts_with("sha256:"));
  EXPECT_TRUE(std::all_of(hash.begin() + 7, hash.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
  }));
  EXPECT_EQ(small_manifest().content_hash().value(), hash);

  // Provider order is part of the hash: the same two providers in swapped positions must give
  // different values.
  RuntimeManifest reordered = small_manifest();
  reordered.providers.push_back({"q", "local", {"chat"}, Json(nullptr), {}});
  RuntimeManifest swapped = reordered;
  std::swap(swapped.providers[0], swapped.providers[1]);
  EXPECT_NE(reordered.content_hash().value(), swapped.content_hash().value());
}

TEST(ContentHash, InvalidManifestHasNone) {
  RuntimeManifest manifest = small_manifest();
  // A timeout of 0 is below the allowed range, so content_hash() returns the validation error
  // instead of a hash.
  manifest.endpoints[0].timeout_ms = 0;
  auto hash = manifest.content_hash();
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error().message(),
            "invalid runtime definition: endpoint timeout must be between 1 and 900000 milliseconds");
}

TEST(RuntimeRelease, CreateAndValidate) {
  auto release = RuntimeRelease::create(1, small_manifest());
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, 1u);
  EXPECT_EQ(release->content_hash, small_manifest().content_hash().value());
  EXPECT_EQ(release->manifest, small_manifest());
  EXPECT_TRUE(release->validate().has_value());

  struct Case {
    const char* what;
    std::function<void(RuntimeRelease&)> edit;
    std::string expected;
  };
  // The version is tested first, then the manifest's own rules, then the hash. Pointing the agent
  // at provider q also leaves the stored hash out of date, yet the provider error is the one
  // reported.
  const Case cases[] = {
      {"version 0", [](RuntimeRelease& r) { r.version = 0; },
       "invalid runtime definition: runtime release version must be greater than zero"},
      {"version 0 before an invalid manifest",
       [](RuntimeRelease& r) {
         r.version = 0;
         r.manifest.schema_version = 2;
       },
       "invalid runtime definition: runtime release version must be greater than zero"},
      {"invalid manifest", [](RuntimeRelease& r) { r.manifest.agents[0].provider = "q"; },
       "provider q is not registered"},
      {"upper-case hash",
       [](RuntimeRelease& r) {
         // Skips the seven characters of the prefix, so only the hex letters change case. The
         // comparison is exact and does not fold case.
         std::transform(r.content_hash.begin() + 7, r.content_hash.end(), r.content_hash.begin() + 7,
                        [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
       },
       "invalid runtime definition: runtime release content hash does not match its manifest"},
      {"changed manifest", [](RuntimeRelease& r) { r.manifest.endpoints[0].timeout_ms = 31000; },
       "invalid runtime definition: runtime release content hash does not match its manifest"},
      {"hash with a trailing newline", [](RuntimeRelease& r) { r.content_hash += "\n"; },
       "invalid runtime definition: runtime release content hash does not match its manifest"},
  };
  for (const auto& c : cases) {
    RuntimeRelease edited = *release;
    c.edit(edited);
    auto result = edited.validate();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().message(), c.expected) << c.what;
  }

  // create() applies the version and manifest rules itself, so a release that breaks them is not
  // built.
  auto zero = RuntimeRelease::create(0, small_manifest());
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(), "invalid runtime definition: runtime release version must be greater than zero");
  RuntimeManifest invalid = small_manifest();
  invalid.project_id = "";
  EXPECT_EQ(RuntimeRelease::create(2, invalid).error().message(),
            "invalid runtime definition: project must be a portable identifier");
}

TEST(RuntimeReleaseJson, BootstrapReplyKeepsTheReleaseKeys) {
  // The reply parser skips the extra keys, both those inside the release and the outer requestId.
  // Decoding such an object straight into RuntimeRelease fails at the first of them, as
  // DecodingRules shows.
  const std::string body =
      R"({"release":)" +
      release_object(R"("id":"r1","projectId":"p1",)", R"(,"createdBy":"u1","createdAt":"2026-01-01T00:00:00Z")") +
      R"(,"requestId":7})";
  auto reply = parse_bootstrap_runtime_release_response(body);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->release.version, 3u);
  EXPECT_EQ(reply->release.content_hash, "sha256:00");
  EXPECT_EQ(reply->release.manifest, RuntimeManifest::from_json(kManifestJson).value());
  const RuntimeRelease release = std::move(reply->release).into_release();
  EXPECT_EQ(release.version, 3u);
  EXPECT_EQ(release.manifest.endpoints[0].timeout_ms, 30000u);
}

TEST(RuntimeReleaseJson, DecodingRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Columns count up to the end of the offending token: the key "id" ends at column 5, the null
  // after agents at column 91. The array form fills the fields by position, and the manifest
  // [1,"p1"] may stop after schema version and project id.
  const Case cases[] = {
      {"a release refuses the Server's extra keys",
       release_object(R"("id":"r1","projectId":"p1",)", R"(,"createdBy":"u1","createdAt":"x")"),
       "unknown field `id`, expected one of `version`, `contentHash`, `manifest` at line 1 column 5"},
      {"the first extra key met decides", release_object("", R"(,"createdBy":"u1","id":"r1")"),
       "unknown field `createdBy`, expected one of `version`, `contentHash`, `manifest` at line 1 column 297"},
      {"agents null",
       R"({"version":1,"contentHash":"h","manifest":{"schemaVersion":1,"projectId":"p1","agents":null}})",
       "invalid type: null, expected a sequence at line 1 column 91"},
      {"missing manifest", R"({"version":1,"contentHash":"h"})", "missing field `manifest` at line 1 column 31"},
      {"array form", R"([1,"h",[1,"p1"]])", "(accepted)"},
      {"array form too short", R"([1,"h"])",
       "invalid length 2, expected struct RuntimeRelease with 3 elements at line 1 column 7"},
      {"negative version", R"({"version":-1,"contentHash":"h","manifest":[1,"p1"]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto release = json::decode_record<RuntimeRelease>(c.text);
    EXPECT_EQ(release ? std::string("(accepted)") : release.error().text(), c.expected) << c.what;
  }

  auto short_reply = parse_bootstrap_runtime_release_response("[]");
  ASSERT_FALSE(short_reply.has_value());
  EXPECT_EQ(short_reply.error().text(),
            "invalid length 0, expected struct BootstrapRuntimeReleaseResponse with 1 element at line 1 column 2");
  // The reply object ends at column 28; the second value after it is refused at its opening brace,
  // column 30.
  auto trailing = parse_bootstrap_runtime_release_response(R"({"release":[1,"h",[1,"p1"]]} {})");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 30");
}

TEST(RuntimeReleaseJson, OptionalRelease) {
  struct Case {
    std::string text;
    bool has_release;
    std::string error;  // empty when decoded
  };
  const Case cases[] = {
      {" null ", false, ""},
      {release_object("", ""), true, ""},
      {"nul", false, "EOF while parsing a value at line 1 column 3"},
      {"nulx", false, "expected ident at line 1 column 4"},
      {"7", false, "invalid type: integer `7`, expected struct RuntimeRelease at line 1 column 1"},
  };
  for (const auto& c : cases) {
    json::Decoder d{std::string_view(c.text)};
    std::optional<RuntimeRelease> release;
    // finish_document() runs only when the value itself was parsed, so the error taken below
    // belongs to the first step that failed. It has to accept the blank after null in the first
    // case.
    const bool ok = parse_optional_runtime_release(d, release) && d.finish_document();
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(release.has_value(), c.has_release) << c.text;
    } else {
      ASSERT_FALSE(ok) << c.text;
      EXPECT_EQ(d.take_error().text(), c.error) << c.text;
    }
  }
}

TEST(RuntimeReleaseJson, WrittenFormReadsBack) {
  const RuntimeRelease release = RuntimeRelease::create(9, wexo::testing::manifest_at_limits(4)).value();
  const std::string text = json::encode_record(release);
  EXPECT_TRUE(text.starts_with(R"({"version":9,"contentHash":"sha256:)"));
  EXPECT_NE(text.find(R"(","manifest":{"schemaVersion":1,)"), std::string::npos);
  auto read = json::decode_record<RuntimeRelease>(text);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, release);
  // validate() checks the hash against the decoded manifest, so this also fails if writing and
  // reading lose something that the hash covers.
  EXPECT_TRUE(read->validate().has_value());
}

}  // namespace release_test
}  // namespace wexo::runtime
