#pragma once
// The unmodified OpenAI client for Node against the built program: the npm package `openai` is
// installed next to the build when it is missing (once, under a lock, so parallel tests share it),
// and a small script calls chat.completions.create with a base URL and a key.
//
//   auto outcome = run_openai_chat_client(origin() + "/demo/v1", key, "helper");
//   if (!outcome) GTEST_SKIP() << outcome.error();   // no node on this machine
//   EXPECT_EQ(outcome->json["content"], "Hello from the mock.");

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "tests/support/run_process.hpp"

namespace wexo::testing {

// {"content", "id", "header"} of a plain call (its x-wexo-invocation-id through withResponse), and
// {"streamStatus", "streamMessage"} of the refused streaming call ("streamResolved" if it was not).
inline constexpr std::string_view kOpenAiChatScript = R"(import OpenAI from 'openai';
const [baseURL, apiKey, model] = process.argv.slice(2);
const client = new OpenAI({ baseURL, apiKey, maxRetries: 0, timeout: 20000 });
const messages = [{ role: 'user', content: 'Hello' }];
const out = {};
const plain = await client.chat.completions.create({ model, messages });
out.content = plain.choices[0].message.content;
const { data, response } = await client.chat.completions.create({ model, messages }).withResponse();
out.id = data.id;
out.header = response.headers.get('x-wexo-invocation-id');
try {
  await client.chat.completions.create({ model, messages, stream: true });
  out.streamResolved = true;
} catch (error) {
  out.streamStatus = error.status ?? null;
  out.streamMessage = error.error?.message ?? String(error.message);
}
console.log(JSON.stringify(out));
)";

struct OpenAiClientOutcome {
  Json json;  // the script's output
  ProcessOutcome process;
};

inline std::optional<std::string> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The folder holding node_modules/openai beside the build (WEXO_BINARY_PATH's build folder).
inline std::filesystem::path openai_client_folder() {
  return std::filesystem::path(WEXO_BINARY_PATH).parent_path().parent_path() / "node-openai-client";
}

// An error text when node or npm is not on this machine (the caller skips); a failed install or a
// script that printed no JSON is reported in the outcome for the caller's assertions.
inline Result<OpenAiClientOutcome, std::string> run_openai_chat_client(const std::string& base_url,
                                                                       const std::string& key,
                                                                       const std::string& model) {
  const auto node = find_on_path("node");
  const auto npm = find_on_path("npm");
  if (!node || !npm) return unexpected(std::string("node and npm are needed for the OpenAI client test"));
  const std::filesystem::path folder = openai_client_folder();
  std::filesystem::create_directories(folder);
  if (!std::filesystem::exists(folder / "node_modules" / "openai" / "package.json")) {
    std::vector<std::string> install = {"install",  "--no-save",     "--no-audit", "--no-fund",
                                        "--prefix", folder.string(), "openai"};
    ProcessOutcome installed;
    if (const auto flock = find_on_path("flock")) {
      install.insert(install.begin(), {(folder / ".install-lock").string(), *npm});
      installed = run_process(*flock, install);
    } else {
      installed = run_process(*npm, install);
    }
    if (installed.exit_status != 0) {
      return OpenAiClientOutcome{Json(), installed};
    }
  }
  // The script sits beside node_modules, so `import 'openai'` finds the installed package.
  const std::filesystem::path script = folder / ("chat_client_" + Uuid::new_v4().to_simple_string() + ".mjs");
  std::ofstream(script) << kOpenAiChatScript;
  ProcessOutcome ran = run_process(*node, {script.string(), base_url, key, model});
  std::filesystem::remove(script);
  Json output;
  if (auto parsed = json::read_json(ran.out)) output = std::move(parsed).value();
  return OpenAiClientOutcome{std::move(output), std::move(ran)};
}

}  // namespace wexo::testing
