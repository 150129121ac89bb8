// Runtime extensions: manifest rules, base URL normalization, derived addresses, credentials,
// lookup and the manifest list's JSON.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"

namespace wexo::gateway {
namespace runtime_extension_test {

// A manifest that passes every rule. Tests start from it and change what they examine.
RuntimeExtensionManifest manifest(std::string id = "acme.runtime") {
  return RuntimeExtensionManifest{
      1, std::move(id), "Acme runtime", "wexo.runtime-extension/1", {"runtime.rpc"}, {"session.start", "session.send"}};
}

// 21 characters long, inside the allowed 16 to 512, with room to cut one off and still have an
// acceptable length.
const std::string kCredential = "credential-0123456789";

// An empty string stands for acceptance, which lets the tables hold accepted and refused cases in
// the same column.
std::string from_config_error(RuntimeExtensionManifest m, std::string base = "https://ext.example.com",
                              std::string credential = kCredential) {
  auto extension = RuntimeExtension::from_config(std::move(m), base, std::move(credential));
  return extension ? std::string() : extension.error();
}

TEST(RuntimeExtensionManifestRules, Table) {
  struct Case {
    std::string label;
    RuntimeExtensionManifest manifest;
    std::string error;  // empty: accepted
  };
  // Applies one change to a fresh valid manifest, so a refusal can only come from the field that
  // was changed.
  const auto with = [](auto change) {
    RuntimeExtensionManifest m = manifest();
    change(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"valid", manifest(), ""},
      {"schema 2", with([](auto& m) { m.schema_version = 2; }), "runtime extension manifest schemaVersion must be 1"},
      {"id of 2 bytes", with([](auto& m) { m.id = "ab"; }), "invalid runtime extension id length"},
      {"id of 129 bytes", with([](auto& m) { m.id = std::string(129, 'a'); }), "invalid runtime extension id length"},
      {"id of 128 bytes", with([](auto& m) { m.id = std::string(128, 'a'); }), ""},
      {"id with a space", with([](auto& m) { m.id = "acme runtime"; }), "invalid runtime extension id characters"},
      {"id of every allowed kind", with([](auto& m) { m.id = "Az09:_.-x"; }), ""},
      {"blank name", with([](auto& m) { m.name = "   "; }), "runtime extension name must contain 1-128 characters"},
      {"name of 128 bytes", with([](auto& m) { m.name = std::string(128, 'n'); }), ""},
      {"name of 127 letters and 2 spaces", with([](auto& m) {
         // 127 letters and 2 spaces make 129 bytes. The name is refused although its trimmed form
         // would fit, so the length is counted with the spaces. The blank name of 3 spaces is
         // within the length and is refused for being blank.
         m.name.assign(127, 'n');
         m.name.append(2, ' ');
       }),
       "runtime extension name must contain 1-128 characters"},
      {"protocol in capitals", with([](auto& m) { m.protocol = "WEXO.runtime-extension/1"; }),
       "runtime extension protocol must be wexo.runtime-extension/1"},
      {"no runtime.rpc", with([](auto& m) { m.capabilities = {"runtime.other"}; }),
       "runtime extension must declare the runtime.rpc capability"},
      {"runtime.rpc twice", with([](auto& m) {
         // Repeats are accepted: the rule asks only that runtime.rpc is present. The same holds
         // for a repeated method further down.
         m.capabilities = {"runtime.rpc", "runtime.rpc"};
       }),
       ""},
      {"no methods", with([](auto& m) { m.rpc_methods.clear(); }),
       "runtime extension must declare at least one RPC method"},
      {"a method twice", with([](auto& m) {
         m.rpc_methods = {"a.b.c", "a.b.c"};
       }),
       ""},
      {"short method", with([](auto& m) {
         // The valid first entry shows that the check goes on past it. In the next case "a/b" has
         // 3 bytes, enough for the length rule, and so reaches the check on characters.
         m.rpc_methods = {"ok.method", "ab"};
       }),
       "invalid runtime RPC method length"},
      {"method with a slash", with([](auto& m) { m.rpc_methods = {"a/b"}; }), "invalid runtime RPC method characters"},
  };
  for (const Case& c : cases) {
    auto result = validate_runtime_extension_manifest(c.manifest);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.label;
  }
}

TEST(RuntimeExtensionBaseUrl, Normalization) {
  const std::string shape = "runtime extension base URL cannot contain credentials, a query, or a fragment";
  const std::string scheme = "runtime extension base URL must use HTTP or HTTPS";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" HTTP://Ext.local ", "http://ext.local/"},
      {"https://h/base", "https://h/base/"},
      {"https://h/base/", "https://h/base/"},
      {"https://h:8443/a/b", "https://h:8443/a/b/"},
      {"https://user@h", shape},
      {"https://:pw@h", shape},
      {"https://h/?", shape},
      {"https://h/#", shape},
      {"wss://h", scheme},
      {"ftp://h", scheme},
      {"ext.local", "runtime extension base URL is invalid: relative URL without a base"},
  };
  for (const auto& [input, expected] : cases) {
    auto result = normalize_runtime_extension_base_url(input);
    // The expected column holds either the normalized URL or the error text, whichever the input
    // leads to.
    EXPECT_EQ(result ? *result : result.error(), expected) << input;
  }
}

// The fixed path v1/rpc is added below the base path and does not replace it: /base becomes
// /base/v1/rpc. The WebSocket address differs only in its scheme, wss for https and ws for http,
// and keeps the port.
TEST(RuntimeExtension, DerivedAddresses) {
  struct Case {
    std::string base;
    std::string rpc;
    std::string websocket;
  };
  const std::vector<Case> cases = {
      {"https://h/base", "https://h/base/v1/rpc", "wss://h/base/v1/rpc"},
      {" HTTP://Ext.local ", "http://ext.local/v1/rpc", "ws://ext.local/v1/rpc"},
      {"http://127.0.0.1:9000/x/", "http://127.0.0.1:9000/x/v1/rpc", "ws://127.0.0.1:9000/x/v1/rpc"},
  };
  for (const Case& c : cases) {
    auto extension = RuntimeExtension::from_config(manifest(), c.base, kCredential);
    ASSERT_TRUE(extension.has_value()) << extension.error();
    EXPECT_EQ(extension->rpc_url().value().serialize(), c.rpc) << c.base;
    EXPECT_EQ(extension->websocket_url().value().serialize(), c.websocket) << c.base;
  }
}

TEST(RuntimeExtension, CredentialRule) {
  const std::string error = "runtime extension credential must contain 16-512 printable characters";
  const std::string two_byte = "\xC3\xA9";  // é
  // Length is counted in bytes: six two-byte letters and "abcd" are only 10 characters but 6 * 2 +
  // 4 = 16 bytes, and are accepted. The text with the tab is also 16 bytes long, so the tab alone
  // is what refuses it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(15, 'c'), error}, {std::string(16, 'c'), ""},
      {std::string(512, 'c'), ""},   {std::string(513, 'c'), error},
      {"0123456\t89abcdef", error},  {two_byte + two_byte + two_byte + two_byte + two_byte + two_byte + "abcd", ""},
  };
  for (const auto& [credential, expected] : cases) {
    EXPECT_EQ(from_config_error(manifest(), "https://h", credential), expected) << credential.size();
  }
  // The manifest is checked before the base URL, the base URL before the credential.
  RuntimeExtensionManifest bad = manifest();
  // All three arguments are now wrong, and the error names the manifest. With the manifest put
  // right, the next call names the URL although the credential is still too short.
  bad.schema_version = 0;
  EXPECT_EQ(from_config_error(bad, "ftp://h", "short"), "runtime extension manifest schemaVersion must be 1");
  EXPECT_EQ(from_config_error(manifest(), "ftp://h", "short"), "runtime extension base URL must use HTTP or HTTPS");
}

// Methods, credentials and ids are all compared exactly, with no trimming and no folding of case.
TEST(RuntimeExtension, MethodsCredentialsAndLookup) {
  auto extension = RuntimeExtension::from_config(manifest(), "https://h", kCredential).value();
  EXPECT_TRUE(extension.allows_rpc_method("session.start"));
  EXPECT_FALSE(extension.allows_rpc_method("Session.start"));
  EXPECT_FALSE(extension.allows_rpc_method(" session.start"));
  EXPECT_TRUE(extension.credential_matches(kCredential));
  // The first 20 of 21 characters: long enough to be a credential, yet a matching beginning is not
  // a match. The changed copy below has the full length and differs in one character.
  EXPECT_FALSE(extension.credential_matches(kCredential.substr(0, 20)));
  std::string changed = kCredential;
  changed[5] = 'X';
  EXPECT_FALSE(extension.credential_matches(changed));

  // The two ids differ only in the case of one letter and still count as separate extensions. The
  // lookup returns a pointer into the list, or null when no id is equal.
  std::vector<RuntimeExtension> list = {
      extension, RuntimeExtension::from_config(manifest("Acme.runtime"), "https://other", kCredential).value()};
  EXPECT_EQ(find_runtime_extension(list, "acme.runtime"), &list[0]);
  EXPECT_EQ(find_runtime_extension(list, "Acme.runtime"), &list[1]);
  EXPECT_EQ(find_runtime_extension(list, "ACME.runtime"), nullptr);
}

// Members are written in key order, not in the order of the struct, while capabilities and methods
// keep the order of the manifest.
TEST(RuntimeExtension, ManifestListJson) {
  const std::vector<RuntimeExtensionManifest> manifests = {manifest()};
  EXPECT_EQ(
      json::write_json(runtime_extension_manifests_to_json(manifests)),
      R"([{"capabilities":["runtime.rpc"],"id":"acme.runtime","name":"Acme runtime",)"
      R"("protocol":"wexo.runtime-extension/1","rpcMethods":["session.start","session.send"],"schemaVersion":1}])");
}

}  // namespace runtime_extension_test
}  // namespace wexo::gateway
