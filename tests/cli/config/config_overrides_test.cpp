/*
 * Exercises command-line configuration overrides at three depths: splitting one key=value text
 * into a path and a JSON value, writing such a value into a JSON tree, and applying a list of
 * overrides to a whole RuntimeConfig. The last goes through the apply helper, which expects the
 * overrides to be merged into the configuration's tree, read back as a RuntimeConfig and then
 * validated. Error texts are compared in full, so a change of wording in any of those stages shows
 * up here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/config/overrides.hpp"
#include "common/json/reader.hpp"
#include "tests/support/table_resolver.hpp"

namespace wexo::cli {
namespace config_overrides_test {

const std::filesystem::path kPath = "/home/u/.wexo/config.toml";
// Prefix of the errors from reading the changed tree back. Malformed overrides carry no such mark,
// and validation errors end with "after applying -c/--config" instead, so the text tells which
// stage refused.
const std::string kRebuild = "Wexo runtime configuration is invalid after applying -c/--config: ";

Result<RuntimeConfig, std::string> apply(const std::vector<std::string>& overrides,
                                         const RuntimeConfig& config = RuntimeConfig::default_config()) {
  // The host table is empty, so addresses in these tests must be judged without an entry for their
  // host.
  return apply_config_overrides(kPath, config, overrides, wexo::testing::table_resolver({}));
}

// The result is unwrapped unchecked, so the literal passed in must be valid JSON.
Json json(const char* text) { return json::read_json(text).value(); }

TEST(ConfigOverride, ParsesKeyAndValue) {
  struct Case {
    std::string text;
    std::vector<std::string> path;
    Json value;
  };
  const std::vector<Case> cases = {
      {"server.address=127.0.0.1", {"server", "address"}, "127.0.0.1"},
      {"server.address='127.0.0.1'", {"server", "address"}, "127.0.0.1"},
      {"server.address=\"127.0.0.1\"", {"server", "address"}, "127.0.0.1"},
      {"server.address=http://x", {"server", "address"}, "http://x"},
      {"server.address=\"http://x", {"server", "address"}, "http://x"},
      {"server.address=b=c", {"server", "address"}, "b=c"},
      {"  server.address  =  https://a.example  ", {"server", "address"}, "https://a.example"},
      {"server. address=x", {"server", " address"}, "x"},
      {"gateway.address=6790", {"gateway", "address"}, json("6790")},
      {"a=-5", {"a"}, json("-5")},
      {"a=1.5", {"a"}, json("1.5")},
      {"a=true", {"a"}, json("true")},
      {"a=[1, \"x\"]", {"a"}, json("[1,\"x\"]")},
      {"a={ b = \"c\" }", {"a"}, json("{\"b\":\"c\"}")},
      {"a=1 # note", {"a"}, json("1")},
      {"a=1979-05-27", {"a"}, "1979-05-27"},
      // A float the tree cannot hold is taken as text.
      {"a=nan", {"a"}, "nan"},
      {"a=[inf]", {"a"}, "[inf]"},
      {"a=", {"a"}, ""},
      {"a='\"'", {"a"}, "\""},
      {"a=''", {"a"}, ""},
      {"a=\"'", {"a"}, ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_config_override(c.text);
    // Must stop the test on failure, because the checks below dereference the result.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->path, c.path) << c.text;
    EXPECT_TRUE(json::json_equal(parsed->value, c.value)) << c.text << ": " << parsed->value.dump();
  }
}

// The '=' is looked for before the path is judged: an empty text is told to use key=value, while
// "=1" is told about the dotted path.
TEST(ConfigOverride, RefusesMalformedTexts) {
  const std::string dotted = "configuration override must use a non-empty dotted path";
  // A segment of blanks alone counts as empty, although blanks beside other characters are kept.
  // The literal is split after \xd5 because a hex escape takes every hex digit that follows and
  // would swallow the zeros.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "configuration override must use key=value"},
      {"", "configuration override must use key=value"},
      {"=1", dotted},
      {"  =1", dotted},
      {".x=1", dotted},
      {"x.=1", dotted},
      {"server..address=1", dotted},
      {"server. .address=1", dotted},
      {"server.dashboard.address=127.0.0.1:3\xd5"
       "000",
       "configuration override must be UTF-8 text"},
      {"server.\xff=1", "configuration override must be UTF-8 text"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_config_override(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

// The tree is changed in place and each step builds on the one before, so the order of the calls
// matters.
TEST(ConfigOverride, SetValueCreatesReplacesAndWins) {
  Json tree = json(R"({"server":{"address":"a"}})");
  const std::vector<std::string> address = {"server", "address", "x"};
  // The path runs through server.address, which holds the string "a". The string gives way to an
  // object holding x instead of causing an error.
  ASSERT_TRUE(set_override_value(tree, address, json("1")).has_value());
  EXPECT_TRUE(json::json_equal(tree, json(R"({"server":{"address":{"x":1}}})")));
  // The gateway object does not exist yet and is created on the way; the second call then replaces
  // "g" with "h".
  ASSERT_TRUE(set_override_value(tree, std::vector<std::string>{"gateway", "address"}, "g").has_value());
  ASSERT_TRUE(set_override_value(tree, std::vector<std::string>{"gateway", "address"}, "h").has_value());
  EXPECT_TRUE(json::json_equal(tree, json(R"({"gateway":{"address":"h"},"server":{"address":{"x":1}}})")));
  // An empty path names no key, so it is refused rather than taken as the root of the tree.
  auto empty = set_override_value(tree, {}, "v");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "configuration override path must not be empty");
}

TEST(ConfigOverride, AppliesToTheConfiguration) {
  auto remote = apply({"server.address=https://203.0.113.10"});
  ASSERT_TRUE(remote.has_value()) << remote.error();
  EXPECT_EQ(remote->server->address, "https://203.0.113.10");
  // A key that no override names keeps its value.
  EXPECT_EQ(remote->gateway->address, "http://127.0.0.1:6790");

  // Quoted and unquoted strings give the same configuration; the later override wins.
  auto unquoted = apply({"gateway.address=http://127.0.0.1:7000"});
  auto quoted = apply({"gateway.address='http://127.0.0.1:7000'"});
  // Overrides are applied in list order to the same path, so port 1 is overwritten by port 7000.
  auto twice = apply({"gateway.address=http://127.0.0.1:1", "gateway.address=\"http://127.0.0.1:7000\""});
  ASSERT_TRUE(unquoted.has_value() && quoted.has_value() && twice.has_value());
  EXPECT_EQ(unquoted->gateway->address, "http://127.0.0.1:7000");
  // Whole configurations are compared, so a side effect on any other compared field would show as
  // well.
  EXPECT_EQ(*quoted, *unquoted);
  EXPECT_EQ(*twice, *unquoted);

  // A table the file lacks is added; the App id of a legacy upgrade survives.
  RuntimeConfig server_only = RuntimeConfig::default_config();
  // With the gateway removed, the override has to create the table as well as its address.
  server_only.gateway.reset();
  // The value tree does not carry app_id, so it would be lost in the rebuild unless it is copied
  // over from the original configuration.
  server_only.app_id = "wexo_app_" + std::string(64, '0');
  auto added = apply({"gateway.address=http://localhost:7000"}, server_only);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->gateway->address, "http://localhost:7000");
  EXPECT_EQ(added->app_id, server_only.app_id);

  // The default server has no dashboard, so this path creates a table inside an existing one.
  auto nested = apply({"server.dashboard.address=127.0.0.1:3000"});
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(nested->server->dashboard->address, "127.0.0.1:3000");
}

// The cases cover each stage in turn: the override text, the types and keys of the changed tree,
// then the rules of the finished configuration.
TEST(ConfigOverride, Faults) {
  // One bad override fails the whole list even when the one before it is good. Quoting moves the
  // failure: gateway.address=6790 is an integer and fails on its type, while the quoted "6790" is
  // a string, passes that stage and fails as a URL.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"x"}, "configuration override must use key=value"},
      {{"=1"}, "configuration override must use a non-empty dotted path"},
      {{"server.address=https://a.example", "x"}, "configuration override must use key=value"},
      {{"gateway.address=6790"}, kRebuild + "invalid type: integer `6790`, expected a string at `gateway.address`"},
      {{"server.port=1"},
       kRebuild + "unknown field `port`, expected one of `address`, `dashboard`, `deployment_id`, `database_url`, "
                  "`database_url_file`, `runtime_extensions`, `authority` at `server`"},
      {{"server.address.x=1"}, kRebuild + "invalid type: map, expected a string at `server.address`"},
      {{"server=1"}, kRebuild + "invalid type: integer `1`, expected struct ServerRuntimeConfig at `server`"},
      {{"server.authority.url=https://auth.example"},
       "server deployment_id and authority must be configured together after applying -c/--config"},
      {{"gateway.address=\"6790\""},
       "gateway.address is invalid: Wexo Server address must be a valid HTTP or HTTPS URL after applying "
       "-c/--config"},
      {{"server.address=b=c"},
       "server.address is invalid: Wexo Server address must be a valid HTTP or HTTPS URL after applying "
       "-c/--config"},
  };
  for (const auto& [overrides, message] : cases) {
    auto result = apply(overrides);
    ASSERT_FALSE(result.has_value()) << overrides.front();
    EXPECT_EQ(result.error(), message) << overrides.front();
  }
}

// The configuration must be turned into a tree before it can be changed, so a path that cannot be
// written as text fails the call even though the override names another key.
TEST(ConfigOverride, AConfigurationWhosePathIsNotTextCannotBeEncoded) {
  RuntimeConfig config = RuntimeConfig::default_config();
  // The byte \xff never occurs in UTF-8. The length 3 covers d, b and that byte.
  config.server->database_url_file = std::filesystem::path(std::string("db\xff", 3));
  auto result = apply({"server.address=https://a.example"}, config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Wexo runtime configuration could not be encoded: path contains invalid UTF-8 characters");
}

}  // namespace config_overrides_test
}  // namespace wexo::cli
