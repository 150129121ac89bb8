// runtime_settings_from_config: which members of a configuration reach a provider span, unchanged.
#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/profiles/runtime_settings.hpp"

namespace wexo::server::api {
namespace runtime_settings_test {

// Feeds configurations to runtime_settings_from_config and compares the result as written JSON, so
// the chosen members and the exact form of their values are both checked. A further test looks at
// number types and at the input, and the last one at the order of the key list.
std::string settings_of(const std::string& config_text) {
  auto config = json::read_json(config_text);
  EXPECT_TRUE(config.has_value()) << config_text;
  return json::write_json(runtime_settings_from_config(config ? *config : Json()));
}

TEST(RuntimeSettings, KeepsListedScalarsAsTheyAreHeld) {
  struct Case {
    const char* config;
    const char* settings;
  };
  // Names must match exactly: " topP" with a space and "Temperature" are dropped, "top_p" stays.
  // Strings, numbers and booleans are kept as they are, even an empty string or "0.5" in quotes,
  // while a null, array or object value is left out. A configuration that is not an object gives
  // {}.
  const Case cases[] = {
      {R"({"maxTokens":256,"max_tokens":512,"temperature":0.2,"requestTimeoutMs":900})",
       R"({"maxTokens":256,"max_tokens":512,"temperature":0.2})"},
      {"null", "{}"},
      {"[1,2]", "{}"},
      {R"("temperature")", "{}"},
      {"42", "{}"},
      {"true", "{}"},
      {"{}", "{}"},
      {R"({"providerKey":"main","agentName":"Ops","requestTimeoutMs":900})", "{}"},
      {R"({"response_format":{"type":"json_object"},"responseFormat":"json"})", R"({"responseFormat":"json"})"},
      {R"({"temperature":"0.5"})", R"({"temperature":"0.5"})"},
      {R"({"gpuLayers":null,"voice":["alloy"],"model":""})", R"({"model":""})"},
      {R"({"Temperature":0.5," topP":0.9,"topP ":0.9,"top_p":0.5})", R"({"top_p":0.5})"},
      {R"({"backend":"cuda","contextSize":4096,"dimensions":-3,"quantization":false,"topP":1.0})",
       R"({"backend":"cuda","contextSize":4096,"dimensions":-3,"quantization":false,"topP":1.0})"},
      {R"({"model":"gpt","temperature":0.7,"providerKey":"main","agentName":"Ops"})",
       R"({"model":"gpt","temperature":0.7})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(settings_of(c.config), c.settings);
  }
}

TEST(RuntimeSettings, NumbersKeepTheirKindAndTheConfigurationStaysUnchanged) {
  auto config = json::read_json(R"({"maxTokens":256,"temperature":0.5,"voice":"alloy","extra":{"a":1}})");
  ASSERT_TRUE(config.has_value());
  const std::string before = json::write_json(*config);
  const Json settings = runtime_settings_from_config(*config);
  ASSERT_TRUE(settings.is_object());
  // The written text alone would not show how a number is held, so the types are asked for
  // directly.
  EXPECT_TRUE(settings["maxTokens"].is_number_integer());
  EXPECT_EQ(settings["maxTokens"].get<std::uint64_t>(), 256u);
  EXPECT_TRUE(settings["temperature"].is_number_float());
  EXPECT_EQ(settings["temperature"].get<double>(), 0.5);
  // Written again after the call to show that nothing was moved out of the configuration.
  EXPECT_EQ(json::write_json(*config), before);
  EXPECT_TRUE(runtime_settings_from_config(Json()).is_object());
}

TEST(RuntimeSettings, TheKeyListIsInAscendingByteOrder) {
  for (std::size_t i = 1; i < kRuntimeSettingKeys.size(); ++i) {
    // Comparing neighbours is enough to prove the whole order, and the strict comparison also
    // rules out duplicates. In byte order "maxTokens" comes before "max_tokens", because "T" is
    // lower than the underscore.
    EXPECT_LT(kRuntimeSettingKeys[i - 1], kRuntimeSettingKeys[i]);
  }
}

}  // namespace runtime_settings_test
}  // namespace wexo::server::api
