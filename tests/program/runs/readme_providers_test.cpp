// The providers.json example of README.md works as written: the built program, started as a new
// user starts it (the Server and its own Agent Gateway), reads it with only its URL pointed at the
// mock model server, announces its agent, and a chat completion goes through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/json/reader.hpp"
#include "tests/program/support/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace readme_providers_test {

// The URL the example names: LM Studio's server on its default port.
constexpr std::string_view kExampleUrl = "http://127.0.0.1:1234/v1";

// The first fenced block of README.md that holds a "providers" member, or empty.
std::string readme_providers_example() {
  std::ifstream in(std::filesystem::path(WEXO_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::regex fenced("```[a-z]*\n([^`]*)```");
  for (std::sregex_iterator it(readme.begin(), readme.end(), fenced), end; it != end; ++it) {
    std::string block = (*it)[1].str();
    if (block.find("\"providers\"") != std::string::npos) return block;
  }
  return "";
}

TEST(ReadmeProvidersExample, IsJsonThatNamesAModelForItsAgent) {
  const std::string example = readme_providers_example();
  ASSERT_FALSE(example.empty()) << "no providers.json example in README.md";
  auto parsed = json::read_json(example);
  ASSERT_TRUE(parsed.has_value()) << example;
  ASSERT_TRUE(parsed->is_object() && parsed->contains("providers") && (*parsed)["providers"].is_array() &&
              !(*parsed)["providers"].empty())
      << example;
  const Json& entry = (*parsed)["providers"][0];
  EXPECT_EQ(entry.value("url", std::string()), std::string(kExampleUrl)) << example;
  const bool names_a_model = entry.contains("config") && entry["config"].is_object() &&
                             entry["config"].contains("chatModel") && entry["config"]["chatModel"].is_string();
  EXPECT_TRUE(names_a_model) << "the agent needs config.chatModel:\n" << example;
}

class ReadmeProviders : public wexo::testing::LocalAppGatewayTest {
 protected:
  ReadmeProviders() : LocalAppGatewayTest("readme-providers-admin-key-0123456789", "dep_readme_providers", "") {}

  std::vector<std::string> program_args() override { return {}; }  // as `make run` starts it
  std::string extra_config() override { return "\n[gateway]\naddress = \"http://127.0.0.1:0\"\n"; }
  void prepare_home() override {
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", std::nullopt);
    home_.env().set("WEXO_DEPLOYMENT_ID", std::nullopt);
    std::string example = readme_providers_example();
    const std::size_t at = example.find(kExampleUrl);
    ASSERT_NE(at, std::string::npos) << example;
    example.replace(at, kExampleUrl.size(), mock_.base_url() + "/v1");
    wexo::testing::write_text_file(home_.wexo() / "providers.json", example);
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
};

TEST_P(ReadmeProviders, TheExampleServesAChatCompletion) {
  const auto gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id) << wexo_->out() << wexo_->err();
  ASSERT_TRUE(wexo::testing::eventually([&] { return call("GET", "/v1/status").json["agentGateways"] == 1; }));
  std::string profile;
  ASSERT_TRUE(wexo::testing::eventually([&] {
    const Answer agents = call("GET", "/v1/apps/local-app/agents");
    return agents.status == 200 && !agents.json["agents"].empty();
  })) << wexo_->out();
  profile = import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());
  const Answer answered = chat(profile);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json["choices"][0]["message"]["content"], "Hello from the mock.");
  EXPECT_EQ(mock_.requests_to(wexo::testing::MockRoute::chat_completions).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReadmeProviders, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace readme_providers_test
}  // namespace wexo::cli
