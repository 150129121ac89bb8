// Picking the registry's providers of one type.

#include <gtest/gtest.h>

#include "gateway/provider_type_filters.hpp"

namespace wexo::gateway {
namespace provider_type_filters_test {

// The token is built from out.key because key has already been moved from. It differs per entry,
// for example "t-first", so comparing whole entries also notices a token taken from the wrong one.
ResolvedAgentProvider entry(std::string key, std::string type) {
  ResolvedAgentProvider out;
  out.key = std::move(key);
  out.type = std::move(type);
  out.url = "http://127.0.0.1:8080/v1";
  out.token = "t-" + out.key;
  out.config = Json::object();
  return out;
}

std::vector<std::string> keys(const std::vector<ResolvedAgentProvider>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

TEST(ProviderTypeFilters, CopyTheEntriesOfExactlyOneTypeInOrder) {
  const std::vector<ResolvedAgentProvider> entries = {
      entry("first", "openai-compatible"), entry("lm", "llama"),      entry("second", "openai-compatible"),
      entry("caps", "OpenAI-compatible"),  entry("spaced", " llama"), entry("w", "local-whisper"),
      entry("claw", "openclaw"),
  };
  const auto openai = openai_compatible_providers(entries);
  // Types are compared exactly, without folding case or trimming: "OpenAI-compatible" and " llama"
  // match no filter. The two hits keep their input order although other entries stand between
  // them.
  EXPECT_EQ(keys(openai), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(openai[0], entries[0]);  // copied whole
  EXPECT_EQ(keys(llama_providers(entries)), (std::vector<std::string>{"lm"}));
  EXPECT_EQ(keys(local_whisper_providers(entries)), (std::vector<std::string>{"w"}));
  // No entries give an empty list, not an error.
  EXPECT_TRUE(openai_compatible_providers({}).empty());
}

}  // namespace provider_type_filters_test
}  // namespace wexo::gateway
