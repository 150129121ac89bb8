// The checks a provider connection passes before it is stored, and the settings helpers they use.
#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "server/api/providers/provider_input.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/auth/provider_secret.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::api {
namespace provider_input_test {

using wexo::testing::json_text;

// Checks what validate_provider_input and its gateway variant accept, and the draft they hand on
// for storing. A draft is built from a source, which supplies the type and defaults, and from the
// request's own address, configuration and secrets; the secrets leave it encrypted under this key,
// so tests decrypt them to look inside. The later tests call the settings helpers directly, for
// the display secret, secret names, configuration merge and runtime settings. No database is
// involved.
constexpr std::string_view kSecretKey = "provider-secret-key-for-tests";

// The source has no base URL and no configuration of its own, so in the table below the outcome
// depends on the request's values alone.
ResolvedProviderSource registry(std::string type) {
  return ResolvedProviderSource{
      .source_kind = "registry", .source_key = type, .name = "Adapter", .provider_type = type};
}

// A JSON object of one string member whose compact text has exactly `bytes` bytes.
std::string object_of_size(std::size_t bytes) { return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})"; }

// The members that are often left out come last, so a row can stop early and the rest are empty
// strings. Because an empty key or name is replaced by a default, this table cannot be used to
// test an empty one.
struct InputCase {
  const char* label;
  std::string type;
  std::optional<std::string> base_url;
  std::string config;
  std::string secrets;
  std::string key;    // empty: "provider-1"
  std::string name;   // empty: "Provider"
  std::string error;  // empty: the input passes
};

TEST(ProviderInput, RefusesEachBadValueWithItsMessage) {
  // Taken from the validator itself, so the case checks that its message is passed on unchanged
  // without repeating the wording here.
  const std::string openclaw_refusal = openclaw::validate_local_openclaw_url("http://example.com:18789").error();
  const InputCase cases[] = {
      {"no base URL for a remote type",
       "openai-compatible",
       std::nullopt,
       "{}",
       "{}",
       {},
       {},
       "invalid provider base URL"},
      {"a blank base URL counts as none", "openai-compatible", "   ", "{}", "{}", {}, {}, "invalid provider base URL"},
      {"local whisper needs no base URL", "local-whisper", std::nullopt, "{}", "{}"},
      {"llama needs no base URL", "llama", std::nullopt, "{}", "{}"},
      {"base URL of 2048 bytes", "openai-compatible", "https://" + std::string(2040, 'a'), "{}", "{}"},
      {"base URL of 2049 bytes",
       "openai-compatible",
       "https://" + std::string(2041, 'a'),
       "{}",
       "{}",
       {},
       {},
       "invalid provider base URL"},
      {"name of 129 bytes", "llama", std::nullopt, "{}", "{}", "provider-1", std::string(129, 'n'),
       "invalid provider name"},
      {"key of two bytes", "llama", std::nullopt, "{}", "{}", "ab", "Provider", "invalid provider key length"},
      {"key with an inner space", "llama", std::nullopt, "{}", "{}", "ab cd", "Provider",
       "invalid provider key characters"},
      {"provider type with a slash", "open/ai", "https://x", "{}", "{}", {}, {}, "invalid provider type characters"},
      {"numeric token", "llama", std::nullopt, "{}", R"({"token":12345})", {}, {}, "token must be a string"},
      {"token of 4097 bytes",
       "llama",
       std::nullopt,
       "{}",
       R"({"token":")" + std::string(4097, 't') + R"("})",
       {},
       {},
       "invalid token"},
      {"set secret named with two bytes",
       "llama",
       std::nullopt,
       "{}",
       R"({"ab":"value"})",
       {},
       {},
       "invalid secret key length"},
      {"unset secret named with two bytes", "llama", std::nullopt, "{}", R"({"ab":null})"},
      {"secrets that are a list", "llama", std::nullopt, "{}", "[]", {}, {}, "secrets must be an object"},
      {"config that is a string", "llama", std::nullopt, R"("text")", "{}", {}, {}, "config must be an object"},
      {"config of 65536 bytes", "llama", std::nullopt, object_of_size(65536), "{}"},
      {"config of 65537 bytes", "llama", std::nullopt, object_of_size(65537), "{}", {}, {}, "config is too large"},
      {"secrets of 65537 bytes", "llama", std::nullopt, "{}", object_of_size(65537), {}, {}, "secrets is too large"},
      {"openclaw on loopback", "openclaw", "http://127.0.0.1:18789", "{}", "{}"},
      {"openclaw off loopback", "openclaw", "http://example.com:18789", "{}", "{}", {}, {}, openclaw_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto draft =
        validate_provider_input(kSecretKey, c.key.empty() ? "provider-1" : c.key, c.name.empty() ? "Provider" : c.name,
                                registry(c.type), c.base_url, json_text(c.config), json_text(c.secrets));
    // The streamed error() is evaluated only when the expectation fails, that is, when there is an
    // error to read.
    if (c.error.empty()) {
      EXPECT_TRUE(draft.has_value()) << draft.error().debug();
    } else {
      ASSERT_FALSE(draft.has_value());
      EXPECT_EQ(draft.error().kind(), ApiError::Kind::Invalid);
      EXPECT_EQ(draft.error().display(), c.error);
    }
  }
}

TEST(ProviderInput, TheMergedConfigurationIsCheckedButTheRequestsIsStored) {
  ResolvedProviderSource source = registry("openai-compatible");
  source.base_url = "https://source.example.com";
  // The overlay adds a comma and 16 bytes of member to this object, so the merged text has 65530 +
  // 17 = 65547 bytes, over the limit of 65536.
  source.config = json_text(object_of_size(65530));
  // The overlay fits alone; merged over the source's configuration it does not.
  auto too_large = validate_provider_input(kSecretKey, "p-1", "", source, std::nullopt,
                                           json_text(R"({"b":"0123456789"})"), Json::object());
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().display(), "config is too large");

  source.config = json_text(R"({"gatewayId":"gw-1","model":"base"})");
  // The key is trimmed, and a name that is blank after trimming is replaced by the key, so both
  // come out as "p-1".
  auto draft =
      validate_provider_input(kSecretKey, "  p-1  ", "  ", source, std::nullopt, json_text(R"({"model":"own"})"),
                              json_text(R"({"token":"  abcdefgh  ","x":null,"y":" "})"));
  ASSERT_TRUE(draft.has_value()) << draft.error().debug();
  EXPECT_EQ(draft->provider_key, "p-1");
  EXPECT_EQ(draft->name, "p-1");
  EXPECT_EQ(draft->provider_type, "openai-compatible");
  EXPECT_EQ(draft->base_url, "");  // the request carried none; the source's served the check only
  // Neither gatewayId nor the source's model is copied into the draft. Whoever reads the stored
  // connection sees only what the request itself set.
  EXPECT_EQ(json::write_json(draft->config), R"({"model":"own"})");
  // A null or blank secret does not count as set, so x and y are not listed here, although both
  // are still in the encrypted text.
  EXPECT_EQ(draft->secret_keys, (std::vector<std::string>{"token"}));
  // Eight characters are too few to show a tail.
  EXPECT_EQ(draft->display_secret, "****");
  auto opened = auth::decrypt_provider_secret(draft->encrypted_secret_json, kSecretKey);
  ASSERT_TRUE(opened.has_value());
  // The text is encrypted as it was sent, with spaces, null and blank members. Trimming is
  // therefore the reader's task.
  EXPECT_EQ(*opened, R"({"token":"  abcdefgh  ","x":null,"y":" "})");
}

TEST(ProviderInput, AGatewayProviderHasNoAddressConfigurationOrSecrets) {
  auto draft = validate_gateway_provider_input(kSecretKey, " gw.voice ", "", " local-whisper ");
  ASSERT_TRUE(draft.has_value()) << draft.error().debug();
  EXPECT_EQ(draft->provider_key, "gw.voice");
  EXPECT_EQ(draft->name, "gw.voice");
  EXPECT_EQ(draft->provider_type, "local-whisper");
  EXPECT_EQ(draft->base_url, "");
  EXPECT_EQ(json::write_json(draft->config), "{}");
  EXPECT_TRUE(draft->secret_keys.empty());
  EXPECT_EQ(draft->display_secret, std::nullopt);
  // Even without secrets an encrypted empty object is stored, so a reader can decrypt this draft
  // like any other.
  EXPECT_EQ(auth::decrypt_provider_secret(draft->encrypted_secret_json, kSecretKey).value_or(""), "{}");
  // The key rules are the same as for other connections: two bytes are too short.
  EXPECT_EQ(validate_gateway_provider_input(kSecretKey, "gw", "", "llama").error().display(),
            "invalid provider key length");
}

TEST(ProviderSettings, TheDisplaySecretShowsTheTailOfLongTokensOnly) {
  // The tail appears from twelve characters on, counted after trimming: "abcdefghijkl" shows
  // "ijkl", while the eleven letters of the padded token show nothing. In the accented case the
  // last four bytes would be "bcé", but the last four characters are "abcé". Only the member named
  // token counts, so apiKey gives no display secret.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"token":"abcdefghijkl"})", "****ijkl"},
      {R"({"token":"  abcdefghijk  "})", "****"},
      {R"({"token":"ab"})", "****"},
      {R"({"token":"ééééééééabcé"})", "****abcé"},  // characters, not bytes
      {R"({"token":"   "})", std::nullopt},
      {R"({"token":null})", std::nullopt},
      {R"({"apiKey":"abcdefghijklmnop"})", std::nullopt},
  };
  for (const auto& [secrets, shown] : cases) {
    SCOPED_TRACE(secrets);
    auto display = provider_display_secret(json_text(secrets));
    ASSERT_TRUE(display.has_value()) << display.error().debug();
    // Two levels are unpacked here: the outer result says whether the secrets could be read, the
    // inner optional whether there is anything to show.
    EXPECT_EQ(*display, shown);
  }
}

TEST(ProviderSettings, SecretNamesAreTrimmedAndSortedWithoutMerging) {
  // " aaa " and "aaa" are different JSON members that become equal once trimmed, and both stay in
  // the list, so its names need not be unique. The empty and the null secret are left out.
  auto keys = provider_secret_keys(json_text(R"({"bbb":"1"," aaa ":"1","aaa":"1","ccc":"","ddd":null})"));
  ASSERT_TRUE(keys.has_value()) << keys.error().debug();
  EXPECT_EQ(*keys, (std::vector<std::string>{"aaa", "aaa", "bbb"}));
}

TEST(ProviderSettings, TheConfigurationMergeReplacesTopLevelMembersWhole) {
  // The overlay's b replaces the whole base object, so c is lost; a merge that went deeper would
  // give {"c":1,"d":1}.
  auto merged = provider_config_object(json_text(R"({"a":1,"b":{"c":1}})"), json_text(R"({"b":{"d":1}})"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(json::write_json(*merged), R"({"a":1,"b":{"d":1}})");
  // Either side can be the one that is not an object, and the message does not say which.
  for (const auto& [base, overlay] : {std::pair{"[]", "{}"}, std::pair{"{}", "1"}}) {
    auto refused = provider_config_object(json_text(base), json_text(overlay));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "provider config must be an object");
  }
}

TEST(ProviderSettings, RuntimeProviderSettingsAmendTheRequirement) {
  // A function and not a shared value, because validation writes into the requirement it is given;
  // each case must start from an unamended one.
  const auto requirement = [] {
    runtime::ProviderRequirement r;
    r.id = "p";
    r.provider_type = "wexo-runtime";
    r.capabilities = {"chat"};
    return r;
  };
  auto amended = requirement();
  // The stated runtime type equals the requirement's, so it passes and changes nothing. Settings
  // and resources are written into the requirement, which is the result; the return value only
  // reports success.
  auto ok = validate_runtime_provider_settings(
      amended,
      json_text(R"({"runtimeProviderType":"wexo-runtime","settings":{"m":"x"},"resources":{"voice":"res://v"}})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().debug();
  EXPECT_EQ(json::write_json(amended.settings), R"({"m":"x"})");
  EXPECT_EQ(amended.resources, (std::map<std::string, std::string>{{"voice", "res://v"}}));

  // A well-formed type that differs from the installed one is a conflict, while members of the
  // wrong shape are invalid input. A resource reference must be a string, so the number 1 is
  // refused.
  const std::tuple<const char*, ApiError::Kind, const char*> cases[] = {
      {R"({"runtimeProviderType":"x"})", ApiError::Kind::Conflict, "provider p is installed as wexo-runtime, not x"},
      {R"([])", ApiError::Kind::Invalid, "runtime provider config must be an object"},
      {R"({"settings":[]})", ApiError::Kind::Invalid, "runtime provider settings must be an object"},
      {R"({"resources":{"voice":1}})", ApiError::Kind::Invalid,
       "runtime provider resources must map names to portable references"},
  };
  for (const auto& [config, kind, message] : cases) {
    SCOPED_TRACE(config);
    auto r = requirement();
    auto refused = validate_runtime_provider_settings(r, json_text(config));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), kind);
    EXPECT_EQ(refused.error().display(), message);
  }
}

}  // namespace provider_input_test
}  // namespace wexo::server::api
