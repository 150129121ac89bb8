/*
 * Pins down which runtime manifests are accepted and, for those refused, the exact message. The
 * main table edits a fresh small_manifest() for each row and turns the result into text with
 * full_error(); where a row breaks two rules, the expected message shows which one is tested
 * first. Smaller tables then try the building blocks alone: portable identifiers, filesystem paths
 * and credential key names. The last tests cover very deep JSON values and the size limit on the
 * encoded manifest.
 */
#include "runtime/manifest/validation.hpp"
#include "common/json/reader.hpp"
#include "runtime/manifest/encoding.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wexo::runtime {
namespace validation_test {

using wexo::testing::small_manifest;

Json parse(std::string_view text) { return json::read_json(text).value(); }

// Gives success a text of its own, so one string comparison covers both outcomes and a failing row
// shows the message it got.
std::string full_error(const Result<void, RuntimeError>& result) {
  return result.has_value() ? std::string("(accepted)") : result.error().message();
}

const std::string kOk = "(accepted)";
// Adds the prefix shared by definition errors. Unregistered providers or agents and unsupported
// capabilities have messages without it, which is why their rows spell out the full text.
std::string invalid(std::string_view detail) { return "invalid runtime definition: " + std::string(detail); }

TEST(ManifestValidation, SmallManifestIsValid) { EXPECT_TRUE(validate_runtime_manifest(small_manifest()).has_value()); }

// Each case edits the small valid manifest and names the full message expected ("(accepted)").
TEST(ManifestValidation, RulesInOrder) {
  using Edit = std::function<void(RuntimeManifest&)>;
  struct Case {
    const char* what;
    Edit edit;
    std::string expected;
  };
  const ProviderRequirement p2{"p2", "openai-compatible", {"chat"}, Json(nullptr), {}};
  // Settings objects are visited in key order, not as written: in {"b":"/x","a":{"token":1}}
  // member a comes first and the credential message wins, while {"b":{"token":1},"a":["/x"]} gives
  // the path message. A credential key is refused even inside an array and with a null value, but
  // the path rule looks at values only, so the key /etc passes. An agent name is blank when it
  // holds nothing but whitespace, including the Unicode spaces U+3000 and U+00A0.
  const Case cases[] = {
      {"schema version first, whatever else is wrong",
       [](RuntimeManifest& m) {
         // The version, the project id and the provider count are all wrong here; only the version
         // is reported.
         m.schema_version = 2;
         m.project_id = "bad id";
         m.providers.assign(65, ProviderRequirement{"/", "", {}, Json(nullptr), {}});
       },
       invalid("unsupported runtime manifest schema version 2")},
      {"project id", [](RuntimeManifest& m) { m.project_id = ""; }, invalid("project must be a portable identifier")},
      {"counts come before entries",
       [](RuntimeManifest& m) {
         // The fill value is an element of the vector being grown, which resize() allows. The 64
         // copies repeat the first id, and that id is then made invalid, yet the count message
         // comes first.
         m.providers.resize(65, m.providers[0]);
         m.providers[0].id = "bad id";
       },
       invalid("runtime manifest contains too many providers")},
      {"too many agents",
       [](RuntimeManifest& m) {
         m.agents.resize(1025, m.agents[0]);
         m.endpoints.resize(2049, m.endpoints[0]);
       },
       invalid("runtime manifest contains too many agents")},
      {"too many endpoints", [](RuntimeManifest& m) { m.endpoints.resize(2049, m.endpoints[0]); },
       invalid("runtime manifest contains too many endpoints")},
      {"exactly at the counts", [](RuntimeManifest& m) { m = wexo::testing::manifest_at_limits(8); }, kOk},
      {"provider id", [](RuntimeManifest& m) { m.providers[0].id = "p/1"; },
       invalid("provider must be a portable identifier")},
      {"provider type before the duplicate test",
       [](RuntimeManifest& m) {
         // Both entries have the id p, but the second one's type is checked before its id is
         // compared with earlier providers.
         m.providers.push_back(m.providers[0]);
         m.providers[1].provider_type = "open ai";
       },
       invalid("provider type must be a portable identifier")},
      {"duplicate provider", [](RuntimeManifest& m) { m.providers.push_back(m.providers[0]); },
       invalid("duplicate provider p")},
      {"provider without capabilities", [](RuntimeManifest& m) { m.providers[0].capabilities.clear(); },
       invalid("at least one capability is required")},
      {"provider capability", [](RuntimeManifest& m) { m.providers[0].capabilities.push_back("chat completions"); },
       invalid("capability must be a portable identifier")},
      {"repeated capability is fine", [](RuntimeManifest& m) { m.providers[0].capabilities.push_back("chat"); }, kOk},
      {"provider capabilities need not cover the agent's",
       [](RuntimeManifest& m) { m.providers[0].capabilities = {"audio"}; }, kOk},
      {"settings credential key", [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"Api-Key":"x"})"); },
       invalid("runtime manifest provider settings contains a credential field")},
      {"credential key inside an array",
       [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"list":[1,{"PASSWORD":null}]})"); },
       invalid("runtime manifest provider settings contains a credential field")},
      {"near-credential keys",
       [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"apiKeyId":"k","tokens":5,"client_secret":1})"); },
       kOk},
      {"settings path", [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"dir":"C:/x"})"); },
       invalid("runtime manifest provider settings contains a filesystem path")},
      {"keys are not tested as paths", [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"/etc":1})"); },
       kOk},
      {"members in key order: a's credential before b's path",
       [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"b":"/x","a":{"token":1}})"); },
       invalid("runtime manifest provider settings contains a credential field")},
      {"members in key order: a's path before b's credential",
       [](RuntimeManifest& m) { m.providers[0].settings = parse(R"({"b":{"token":1},"a":["/x"]})"); },
       invalid("runtime manifest provider settings contains a filesystem path")},
      {"resource name", [](RuntimeManifest& m) { m.providers[0].resources["bad name"] = "x"; },
       invalid("resource must be a portable identifier")},
      {"empty resource reference", [](RuntimeManifest& m) { m.providers[0].resources["model"] = ""; },
       invalid("resource reference must be between 1 and 512 bytes")},
      {"long path-like reference gets the length message",
       [](RuntimeManifest& m) { m.providers[0].resources["model"] = "/" + std::string(512, 'm'); },
       invalid("resource reference must be between 1 and 512 bytes")},
      {"512-byte reference", [](RuntimeManifest& m) { m.providers[0].resources["model"] = std::string(512, 'm'); },
       kOk},
      {"path reference", [](RuntimeManifest& m) { m.providers[0].resources["model"] = "/models/x"; },
       invalid("runtime manifests cannot contain filesystem paths")},
      {"resources in name order",
       [](RuntimeManifest& m) {
         // b is set first and would give the length message, but a comes first by name, so its
         // path message is expected. Within one reference the length is tested before the path: a
         // slash plus 512 letters is 513 bytes and gets the length message.
         m.providers[0].resources["b"] = "";
         m.providers[0].resources["a"] = "file://x";
       },
       invalid("runtime manifests cannot contain filesystem paths")},
      {"agent id", [](RuntimeManifest& m) { m.agents[0].id = "a b"; }, invalid("agent must be a portable identifier")},
      {"agent provider syntax", [](RuntimeManifest& m) { m.agents[0].provider = "p q"; },
       invalid("provider must be a portable identifier")},
      {"blank agent name", [](RuntimeManifest& m) { m.agents[0].name = "   "; }, invalid("agent name is required")},
      {"empty agent name", [](RuntimeManifest& m) { m.agents[0].name = ""; }, invalid("agent name is required")},
      {"Unicode blank agent name", [](RuntimeManifest& m) { m.agents[0].name = "\t\xE3\x80\x80\xC2\xA0"; },
       invalid("agent name is required")},
      {"name with blanks around text", [](RuntimeManifest& m) { m.agents[0].name = "  Agent  "; }, kOk},
      {"unknown provider", [](RuntimeManifest& m) { m.agents[0].provider = "q"; }, "provider q is not registered"},
      {"provider declared after its agent is fine",
       [p2](RuntimeManifest& m) {
         // p2 goes behind the existing provider, so the agent's provider is looked up in the whole
         // list and not just at its first entry.
         m.providers.push_back(p2);
         m.agents[0].provider = "p2";
       },
       kOk},
      {"duplicate agent",
       [](RuntimeManifest& m) {
         // The new name does not make the copy a different agent; the id alone decides what is a
         // duplicate.
         m.agents.push_back(m.agents[0]);
         m.agents[1].name = "other";
       },
       invalid("duplicate agent a")},
      {"agent without capabilities", [](RuntimeManifest& m) { m.agents[0].capabilities.clear(); },
       invalid("at least one capability is required")},
      {"agent metadata credential", [](RuntimeManifest& m) { m.agents[0].metadata = parse(R"({"privateKey":1})"); },
       invalid("runtime manifest agent metadata contains a credential field")},
      {"agent metadata path", [](RuntimeManifest& m) { m.agents[0].metadata = parse(R"("/")"); },
       invalid("runtime manifest agent metadata contains a filesystem path")},
      {"endpoint name", [](RuntimeManifest& m) { m.endpoints[0].name = ""; },
       invalid("endpoint must be a portable identifier")},
      {"endpoint agent syntax", [](RuntimeManifest& m) { m.endpoints[0].agent = "a/b"; },
       invalid("agent must be a portable identifier")},
      {"endpoint capability syntax", [](RuntimeManifest& m) { m.endpoints[0].capability = "ch at"; },
       invalid("capability must be a portable identifier")},
      {"unknown agent", [](RuntimeManifest& m) { m.endpoints[0].agent = "b"; }, "agent b is not registered"},
      {"duplicate endpoint", [](RuntimeManifest& m) { m.endpoints.push_back(m.endpoints[0]); },
       invalid("duplicate endpoint e")},
      {"timeout 0", [](RuntimeManifest& m) { m.endpoints[0].timeout_ms = 0; },
       invalid("endpoint timeout must be between 1 and 900000 milliseconds")},
      {"timeout 900001", [](RuntimeManifest& m) { m.endpoints[0].timeout_ms = 900001; },
       invalid("endpoint timeout must be between 1 and 900000 milliseconds")},
      {"timeout 1", [](RuntimeManifest& m) { m.endpoints[0].timeout_ms = 1; }, kOk},
      {"timeout 900000", [](RuntimeManifest& m) { m.endpoints[0].timeout_ms = 900000; }, kOk},
      {"capability differs by case", [](RuntimeManifest& m) { m.endpoints[0].capability = "Chat"; },
       "provider p does not support capability Chat"},
      {"manifest metadata credential", [](RuntimeManifest& m) { m.metadata = parse(R"({"auth":{"Token":1}})"); },
       invalid("runtime manifest manifest metadata contains a credential field")},
      {"manifest metadata path", [](RuntimeManifest& m) { m.metadata = parse(R"(["ok","file:///etc"])"); },
       invalid("runtime manifest manifest metadata contains a filesystem path")},
  };
  for (const auto& c : cases) {
    RuntimeManifest manifest = small_manifest();
    c.edit(manifest);
    EXPECT_EQ(full_error(validate_runtime_manifest(manifest)), c.expected) << c.what;
  }
}

TEST(ManifestValidation, ReferenceFailuresAreTheirOwnVariants) {
  RuntimeManifest manifest = small_manifest();
  // Chat is a valid identifier, but capabilities are matched with case, so it is not found. The
  // error names p, the agent's provider, although the audio row above shows that a provider's own
  // list need not cover what its agents offer.
  manifest.endpoints[0].capability = "Chat";
  auto result = validate_runtime_manifest(manifest);
  ASSERT_FALSE(result.has_value());
  // Compares the error values themselves; comparing only text would also pass for a general
  // definition error with the same wording.
  EXPECT_EQ(result.error(), RuntimeError(RuntimeError::CapabilityNotSupported("p", "Chat")));

  manifest = small_manifest();
  manifest.agents[0].provider = "missing";
  EXPECT_EQ(validate_runtime_manifest(manifest).error(), RuntimeError(RuntimeError::ProviderNotRegistered("missing")));
  manifest = small_manifest();
  manifest.endpoints[0].agent = "missing";
  EXPECT_EQ(validate_runtime_manifest(manifest).error(), RuntimeError(RuntimeError::AgentNotRegistered("missing")));
}

TEST(ManifestValidation, PortableIdentifiers) {
  struct Case {
    std::string text;
    bool valid;
  };
  // An identifier is 1 to 128 bytes of ASCII letters, digits, hyphen, dot, underscore or colon:
  // 128 letters pass, 129 fail. The last row states its length of 3 because a string built from
  // the literal alone would stop at the zero byte and leave the valid text "a".
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
      {"A-z.0:9_", true},
      {"x", true},
      {" x", false},
      {"x\n", false},
      {"a+b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto result = validate_portable_identifier("endpoint", c.text);
    EXPECT_EQ(result.has_value(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(result.error().message(), invalid("endpoint must be a portable identifier"));
    }
  }
  // The label is copied into the message as it is; braces in it are not taken as a format
  // placeholder.
  EXPECT_EQ(validate_portable_identifier("any label {}", "").error().message(),
            invalid("any label {} must be a portable identifier"));
}

TEST(ManifestValidation, FilesystemPaths) {
  struct Case {
    const char* text;
    bool path;
  };
  const Case cases[] = {
      {"/", true},
      {"/etc/passwd", true},
      {"C:/x", true},
      {"c:\\x", true},
      {"file://x", true},
      {"file://", true},
      {"", false},
      {"C:", false},
      {"C:x", false},
      {"FILE://x", false},
      {"./x", false},
      {"~/x", false},
      {"\\\\host\\share", false},
      {"1:/x", false},
      {"file:/x", false},
      {"https://x/y", false},
      {"x/y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_filesystem_path(c.text), c.path) << c.text;

  // The settings rule, end to end.
  for (const auto& c : cases) {
    RuntimeManifest manifest = small_manifest();
    // The text is stored under a key that is not a credential name, so the path rule alone decides
    // the outcome.
    manifest.providers[0].settings = Json::object({{"value", c.text}});
    EXPECT_EQ(full_error(validate_runtime_manifest(manifest)),
              c.path ? invalid("runtime manifest provider settings contains a filesystem path") : kOk)
        << c.text;
  }
}

TEST(ManifestValidation, CredentialFieldNames) {
  struct Case {
    const char* key;
    bool credential;
  };
  // Names are compared without regard to case and with everything but ASCII letters and digits
  // dropped, and the whole remainder must match: Api-Key becomes apikey, se-cr-et becomes secret.
  // The two non-ASCII bytes in one row drop out as well, leaving token. Digits stay, so token2
  // does not match, and neither do longer names such as apiKeyId or client_secret.
  const Case cases[] = {
      {"token", true},    {"Api-Key", true},       {"API_KEY", true},       {"apiKey", true},
      {"PASSWORD", true}, {"private_key", true},   {"Authorization", true}, {"credential", true},
      {"se-cr-et", true}, {"apiKeyId", false},     {"tokens", false},       {"client_secret", false},
      {"", false},        {"to\xC3\xA9ken", true}, {"token2", false},       {"2token", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_field_name(c.key), c.credential) << c.key;
}

TEST(ManifestValidation, FreeFormValuesOfAnyDepth) {
  // The path sits in the innermost of 20001 arrays, so the expected refusal proves that the check
  // reaches the bottom. A check that called itself once per level would risk running out of stack
  // here.
  Json deep = Json::array({"/"});
  for (int i = 0; i < 20000; ++i) {
    Json outer = Json::array();
    // Moving hands the nested value over; a copy would walk the whole depth again in each of the
    // 20000 rounds.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(full_error(validate_manifest_json(deep, "agent metadata")),
            invalid("runtime manifest agent metadata contains a filesystem path"));
  EXPECT_TRUE(validate_manifest_json(parse(R"([null,true,1,-1,1.5,"x",{"a":{}}])"), "x").has_value());
}

TEST(ManifestValidation, SizeLimitOnTheCanonicalEncoding) {
  RuntimeManifest manifest = small_manifest();
  manifest.metadata = "";
  // Measured with an empty string as metadata, so its two quotes are already in base, and each x
  // adds exactly one byte because it needs no escaping. Filling in the limit minus base letters
  // therefore lands on 4194304 bytes, which is 4 MiB.
  const std::size_t base = encode_runtime_manifest(manifest).value().size();
  manifest.metadata = std::string(MAX_MANIFEST_JSON_BYTES - base, 'x');
  ASSERT_EQ(encode_runtime_manifest(manifest).value().size(), 4194304u);
  EXPECT_TRUE(validate_runtime_manifest(manifest).has_value());
  EXPECT_EQ(canonical_manifest_bytes(manifest).value().size(), 4194304u);

  // One byte more makes 4194305, which both the validator and canonical_manifest_bytes() refuse.
  manifest.metadata = std::string(MAX_MANIFEST_JSON_BYTES - base + 1, 'x');
  EXPECT_EQ(full_error(validate_runtime_manifest(manifest)), invalid("runtime manifest is too large"));
  EXPECT_FALSE(canonical_manifest_bytes(manifest).has_value());
}

}  // namespace validation_test
}  // namespace wexo::runtime
