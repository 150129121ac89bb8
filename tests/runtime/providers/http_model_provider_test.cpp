// The HTTP model provider's construction and registration, and the pure helpers of its calls: URL
// joining, failure texts, the chat system message, local model paths and media types.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "runtime/providers/chat_messages.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "runtime/providers/local_models.hpp"
#include "runtime/providers/media_type.hpp"
#include "runtime/providers/provider_http.hpp"

namespace wexo::runtime {
namespace http_model_provider_test {

// Checks HttpModelProvider and the free functions around it, mostly through tables whose rows give
// an input and the exact value or error text expected. The provider tests go from create through
// capability registration to lookup, while the others call the helpers directly on in-memory
// requests, responses and JSON, so no server is needed. The two small functions at the top turn
// JSON text and results into values that one assertion can compare. Many error strings are
// compared whole, so rewording one in the runtime breaks the rows that quote it.
Json parse(std::string_view text) { return json::read_json(text).value(); }

// Flattens either outcome to text. An InvalidDefinition gives its bare detail, and another kind of
// error gives its full message, which then shows up in the failed comparison.
std::string definition_error(const Result<HttpModelProvider, RuntimeError>& result) {
  if (result) return "(built)";
  const auto* invalid = result.error().get_if<RuntimeError::InvalidDefinition>();
  return invalid ? invalid->detail : result.error().message();
}

TEST(HttpModelProvider, CreateChecksNameThenUrlAndKeepsWhatWasPassed) {
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> key;
    std::string error;  // empty: built
  };
  // The first row breaks both the name and the URL rule and expects the name error, which fixes
  // the order of the checks. The key with a NUL needs its explicit length of 2, because a plain
  // literal conversion would stop at the NUL and pass just "k".
  const std::vector<Case> cases = {
      {"   ", "ftp://nowhere", std::nullopt, "provider name is required"},
      {"", "http://127.0.0.1", std::nullopt, "provider name is required"},
      {"p", "HTTP://127.0.0.1", std::nullopt, "provider URL must use http or https"},
      {"p", "127.0.0.1:8080", std::nullopt, "provider URL must use http or https"},
      {"p", "http://127.0.0.1\r\nx", "k\r\nX-Injected: 1", "provider API key contains characters a header cannot hold"},
      {"p", "http://127.0.0.1", std::string("k\0", 2), "provider API key contains characters a header cannot hold"},
      {" p ", "  https://127.0.0.1/v1  ", " k ", ""},
      {"p", "http://127.0.0.1", "   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.url);
    auto built = HttpModelProvider::create(c.name, c.url, c.key);
    if (!c.error.empty()) {
      EXPECT_EQ(definition_error(built), c.error);
      continue;
    }
    ASSERT_TRUE(built) << built.error();
    // Name and URL come back with their outer spaces: " p " counts as a usable name but is not
    // rewritten. The URL is trimmed later, when provider_url joins a path to it.
    EXPECT_EQ(built->name(), c.name);
    EXPECT_EQ(built->base_url(), c.url);
  }
  // Unlike the name and URL, the key is stored trimmed, and a blank key becomes the same nullopt
  // as no key.
  EXPECT_EQ(HttpModelProvider::create("p", "http://h", " k ")->api_key(), "k");
  EXPECT_EQ(HttpModelProvider::create("p", "http://h", "   ")->api_key(), std::nullopt);
  EXPECT_EQ(HttpModelProvider::create("p", "http://h", std::nullopt)->api_key(), std::nullopt);
}

TEST(HttpModelProvider, CapabilityKeysAreTrimmedLowerCasedAndLookedUpExactly) {
  auto provider = HttpModelProvider::create("p", "http://127.0.0.1", std::nullopt).value();
  EXPECT_FALSE(provider.supports_capability("chat"));
  // Normalising happens on registration, not on lookup. This key is stored as "transcription", so
  // asking for "Transcription" or " transcription" misses.
  ASSERT_TRUE(register_provider_capability(provider, "  Transcription\t",
                                           HttpTranscriptionCapability{"w", "a.wav", "audio/wav"}));
  EXPECT_TRUE(provider.supports_capability("transcription"));
  EXPECT_FALSE(provider.supports_capability("Transcription"));
  EXPECT_FALSE(provider.supports_capability(" transcription"));

  ASSERT_TRUE(register_provider_capability(provider, "chat", HttpChatCapability{"first", Json::object()}));
  // "CHAT" lowers to the existing key "chat". The later registration succeeds and replaces the
  // earlier one, so the model read back is "second".
  ASSERT_TRUE(register_provider_capability(provider, "CHAT", HttpChatCapability{"second", Json::object()}));
  const auto* chat = std::get_if<HttpChatCapability>(&provider.capability("chat")->variant);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->model, "second");

  // The length limit is inclusive: a key of exactly the maximum is accepted and one byte more is
  // refused. A key of only whitespace trims to nothing and gets the same error as an empty one.
  const std::string longest(kMaxProviderCapabilityKeyBytes, 'k');
  EXPECT_TRUE(register_provider_capability(provider, longest, HttpEmbeddingCapability{"e"}));
  EXPECT_TRUE(provider.supports_capability(longest));
  for (const std::string& bad :
       {std::string(kMaxProviderCapabilityKeyBytes + 1, 'k'), std::string(" \t "), std::string()}) {
    auto refused = register_provider_capability(provider, bad, HttpEmbeddingCapability{"e"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), invalid_definition("provider capability is invalid"));
  }

  // with_capability returns a Result, so it can follow create in and_then, and an error from
  // either step ends up in the chained result. Inside the lambda p is a named variable, so
  // std::move is needed to hand it on as an rvalue.
  auto chained = HttpModelProvider::create("p", "http://h", std::nullopt).and_then([](HttpModelProvider p) {
    return std::move(p).with_capability("Speech", HttpSpeechCapability{"v"});
  });
  ASSERT_TRUE(chained);
  EXPECT_TRUE(chained->supports_capability("speech"));
  auto refused =
      HttpModelProvider::create("p", "http://h", std::nullopt).value().with_capability("", HttpSpeechCapability{"v"});
  EXPECT_EQ(definition_error(refused), "provider capability is invalid");
}

TEST(ProviderHttp, ProviderUrlTrimsTheBaseAndDropsItsTrailingSlashes) {
  struct Case {
    std::string base;
    std::string path;
    std::string expected;  // or the error
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/v1///", "chat/completions", "http://127.0.0.1:8080/v1/chat/completions"},
      {"  https://127.0.0.1/v1/  ", "embeddings", "https://127.0.0.1/v1/embeddings"},
      {"http://127.0.0.1", "models", "http://127.0.0.1/models"},
      {"http://127.0.0.1/v1/ ", "models", "http://127.0.0.1/v1/models"},
      {"Http://127.0.0.1", "models", "provider URL must use http or https"},
      {"ws://127.0.0.1", "models", "provider URL must use http or https"},
      {"", "models", "provider URL must use http or https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto url = provider_url(c.base, c.path);
    EXPECT_EQ(url ? *url : url.error(), c.expected);
  }
}

TEST(ProviderHttp, FailureMessageTakesTheProvidersOwnMessageOrTheStatus) {
  // 600 characters of two bytes make 1200 bytes, above the 1024 the message keeps. The cut falls
  // after 512 whole characters, so the expected text ends on a character boundary.
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xc3\xa9";  // é, two bytes each
  struct Case {
    std::string body;
    std::string detail;
  };
  // The body's own text is used when "error" is a string or holds a string "message", and it is
  // not blank after trimming. Other shapes fall back to the status, and a "message" beside "error"
  // at the top level is not consulted.
  const std::vector<Case> cases = {
      {R"({"error":{"message":"  slow  "}})", "slow"},
      {R"({"error":"  plain text  "})", "plain text"},
      {R"({"error":{"message":null}})", "HTTP 429"},
      {R"({"error":{"message":5},"message":"x"})", "HTTP 429"},
      {R"({"error":{"message":"   "}})", "HTTP 429"},
      {R"({"error":{"code":"x"}})", "HTTP 429"},
      {R"({"error":["message"]})", "HTTP 429"},
      {R"({})", "HTTP 429"},
      {R"(["error"])", "HTTP 429"},
      {"<html>busy</html>", "HTTP 429"},
      {"", "HTTP 429"},
      {R"({"error":{"message":")" + accented + R"("}})", accented.substr(0, 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    EXPECT_EQ(provider_failure_message("embedding", 429, c.body), "provider embedding failed: " + c.detail);
  }
  // 204 shows that success is not limited to status 200 and needs no body.
  net::HttpResponse ok;
  ok.status = 204;
  EXPECT_TRUE(require_provider_success(ok, "probe"));
  net::HttpResponse unauthorized;
  unauthorized.status = 401;
  unauthorized.body = "{}";
  EXPECT_EQ(require_provider_success(unauthorized, "chat completion").error(),
            "provider chat completion failed: HTTP 401");
}

TEST(ProviderHttp, BearerAuthIsAddedOnlyForAUsableToken) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> header;  // none: no header
    bool refused = false;
  };
  // A missing or blank token is not an error: the call succeeds and adds no header. A line break
  // inside the token makes it fail, and the request is left without the header.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"   ", std::nullopt},        {" k ", "Bearer k"},
      {"a\nb", std::nullopt, true}, {"a\rb", std::nullopt, true},
  };
  for (const auto& c : cases) {
    net::HttpClientRequest request;
    auto applied = apply_bearer_auth(request, c.token);
    EXPECT_EQ(!applied, c.refused);
    const auto header = request.headers.get("authorization");
    EXPECT_EQ(header ? std::optional<std::string>(std::string(*header)) : std::nullopt, c.header);
  }
}

TEST(ChatMessages, TheConfigurationBuildsOneLeadingSystemMessage) {
  Json body = parse(R"({"messages":[{"role":"system","content":"mine"}],"model":"x"})");
  const Json config =
      parse(R"({"systemPrompt":" be brief ","files":{"b.md":"B","a.md":" A ","n":3,"blank":"  ","o":{}}})");
  // The prompt comes first, then each file as a "# name" heading with its trimmed text, in name
  // order although b.md is listed first. Blank and non-string entries are skipped. The caller's
  // own system message is kept and moves to second place.
  ASSERT_TRUE(build_chat_messages(body, config));
  EXPECT_EQ(
      json::write_json(body["messages"]),
      R"([{"content":"be brief\n\n# a.md\n\nA\n\n# b.md\n\nB","role":"system"},{"content":"mine","role":"system"}])");

  struct Case {
    std::string body;
    std::string config;
    std::string outcome;  // the body afterwards, or the error
  };
  // "messages" must be an array only when the configuration yields some text: "hi" passes
  // untouched with a blank prompt but fails with "s". The body itself must be an object even with
  // an empty configuration. A configuration that is not an object counts as empty.
  const std::vector<Case> cases = {
      {R"({"messages":"hi"})", R"({})", R"({"messages":"hi"})"},
      {R"({"messages":"hi"})", R"({"systemPrompt":"   ","files":{"a":"  "}})", R"({"messages":"hi"})"},
      {R"({"messages":"hi"})", R"({"systemPrompt":"s"})", "chat completion messages must be an array"},
      {R"({})", R"({"systemPrompt":"s"})", "chat completion messages must be an array"},
      {R"([])", R"({})", "chat completion request must be an object"},
      {R"({"messages":[]})", R"("text")", R"({"messages":[]})"},
      {R"({"messages":[]})", R"({"files":{"only.md":"x"}})",
       R"({"messages":[{"content":"# only.md\n\nx","role":"system"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + c.config);
    Json value = parse(c.body);
    auto built = build_chat_messages(value, parse(c.config));
    EXPECT_EQ(built ? json::write_json(value) : built.error(), c.outcome);
  }
}

TEST(LocalModels, ModelPathsStayInsideTheModelsFolder) {
  const std::filesystem::path home = "/home/u/.wexo";
  EXPECT_EQ(local_model_path(home, "  ggml-base.bin ").value(), home / "models" / "ggml-base.bin");
  // A name may be 255 bytes long; the list below refuses 256.
  EXPECT_TRUE(local_model_path(home, std::string(255, 'm')));
  EXPECT_EQ(local_model_path(home, "ggml_base-v1.2.bin").value(), home / "models" / "ggml_base-v1.2.bin");
  // "." and ".." consist of an allowed character, yet they name directories and are refused. Both
  // slash styles are rejected, as is the colon, which on Windows marks a drive or an alternate
  // stream. Outer spaces are trimmed first, so "  " fails as empty while "a b" fails for its inner
  // space.
  for (const std::string& bad :
       {std::string(), std::string("  "), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string(256, 'm'), std::string("x:stream"), std::string("C:model.bin"), std::string("a b"),
        std::string("a\tb"), std::string("m\xc3\xa9")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(local_model_path(home, bad).error(), "local model must be a file name inside ~/.wexo/models");
  }
  // This expectation is tied to a build without local Whisper. The refusal comes back even though
  // the audio is empty.
  EXPECT_EQ(transcribe_with_local_whisper(home / "models" / "m.bin", {}, std::nullopt).error(),
            "this Wexo build does not include local Whisper support");
}

TEST(MediaType, AudioContentTypesAreCheckedBeforeTheyAreSent) {
  for (const char* good : {"audio/wav", "audio/ogg; codecs=opus", "audio/webm;codecs=\"opus\"", " audio/mpeg "}) {
    EXPECT_TRUE(check_media_type(good)) << good;
  }
  // The refused values lack a type, a subtype or a parameter's value, have a space inside the
  // subtype, leave a quote open or carry text after the closing quote. A CR LF would end the
  // header line and start another.
  for (const char* bad : {"", "audio", "audio/", "/wav", "audio/wav; codecs", "audio/w av", "audio/wav\r\nX: y",
                          "audio/wav; a=\"open", "audio/wav; a=\"x\" junk"}) {
    EXPECT_FALSE(check_media_type(bad)) << bad;
  }
}

}  // namespace http_model_provider_test
}  // namespace wexo::runtime
