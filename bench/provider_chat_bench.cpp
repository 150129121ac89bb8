// One chat completion against the mock OpenAI-compatible server on loopback, three ways in the same
// run: through the HTTP model provider (system message, model, checks and events included), and
// as a direct client call with the same body and a fresh client per call (what the provider does),
// or with one pooled client. The gap between the first two is the provider's own overhead.

#include <benchmark/benchmark.h>

#include "common/json/reader.hpp"
#include "common/net/http_client.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/test_io.hpp"

namespace {

using namespace wexo;

constexpr const char* kInput = R"({"messages":[{"role":"user","content":"Say hello."}],"temperature":0})";
constexpr const char* kConfig = R"({"systemPrompt":"Be brief.","files":{"style.md":"Plain words."}})";
// What the provider sends for kInput and kConfig.
constexpr const char* kSentBody =
    R"({"messages":[{"content":"Be brief.\n\n# style.md\n\nPlain words.","role":"system"},)"
    R"({"content":"Say hello.","role":"user"}],"model":"m1","stream":false,"temperature":0})";

bool direct_call(wexo::testing::TestIo& io, const net::HttpClient& client, const std::string& url) {
  auto response = io.run(client.send(net::HttpClientRequest::json("POST", url, std::string(kSentBody))));
  if (!response || response->status != 200) return false;
  auto document = json::read_json(response->body);
  return document && document->contains("choices");
}

void BM_ChatThroughProvider(benchmark::State& state) {
  wexo::testing::TestIo io;
  wexo::testing::MockOpenAiServer mock(io.executor());
  auto provider = runtime::HttpModelProvider::create("bench", mock.base_url() + "/v1", "key")
                      .value()
                      .with_capability("chat", runtime::HttpChatCapability{"m1", json::read_json(kConfig).value()})
                      .value();
  const Json input = json::read_json(kInput).value();
  for (auto _ : state) {
    runtime::ProviderRequest request;
    request.capability = "chat";
    request.data = runtime::InvocationData::Json{input};
    auto outcome = io.run(provider.invoke(std::move(request), runtime::InvocationCancellation()));
    if (!outcome) state.SkipWithError("provider call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatThroughProvider)->UseRealTime()->MinTime(0.5);

void BM_ChatDirectFreshClient(benchmark::State& state) {
  wexo::testing::TestIo io;
  wexo::testing::MockOpenAiServer mock(io.executor());
  const std::string url = mock.base_url() + "/v1/chat/completions";
  for (auto _ : state) {
    net::HttpClient client(io.executor());
    if (!direct_call(io, client, url)) state.SkipWithError("direct call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatDirectFreshClient)->UseRealTime()->MinTime(0.5);

void BM_ChatDirectPooledClient(benchmark::State& state) {
  wexo::testing::TestIo io;
  wexo::testing::MockOpenAiServer mock(io.executor());
  const std::string url = mock.base_url() + "/v1/chat/completions";
  net::HttpClient client(io.executor());
  for (auto _ : state) {
    if (!direct_call(io, client, url)) state.SkipWithError("direct call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatDirectPooledClient)->UseRealTime()->MinTime(0.5);

}  // namespace
