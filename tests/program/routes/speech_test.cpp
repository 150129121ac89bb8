// POST /{project_slug}/v1/audio/speech through the built program, on SQLite and on PostgreSQL,
// against the mock's text-to-speech route: the App "demo" with an "elevenlabs" connection "voices"
// (configuration modelId "m2") and a "voice" profile whose speech capability speaks with "voice-1".
#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "tests/program/support/chat_program.hpp"

namespace wexo::cli {
namespace speech_test {

using namespace chat_program;

// Test fixture that gives each test an App with one speech connection, one "voice" profile and a
// key that may only speak. Tests call speak() when the raw bytes and headers of the answer matter,
// and speak_answer() when they read the code and message of a refusal.
class Speech : public ChatProgramTest {
 protected:
  void SetUp() override {
    ChatProgramTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // checked here before the App and database it prepares are used.
    if (HasFatalFailure() || IsSkipped()) return;
    Json config = Json::object();
    config["modelId"] = "m2";
    wexo::testing::add_provider_connection(io_, *db_, "demo", "voices", "elevenlabs", mock_.base_url() + "/v1/",
                                           std::string(kProviderSecret), "xi-secret", config);
    voice_ = add_speech_profile("voice");
    // The key grants speech and sets each other permission to "none", so the requests that succeed
    // below show that speech access alone is enough.
    const Answer created =
        call("POST", "/v1/api-keys",
             R"({"name":"speech","projectId":")" + demo_.id.to_string() +
                 R"(","permissions":{"chatCompletions":"none","embeddings":"none","speech":"access",)"
                 R"("transcriptions":"none","realtime":"none","runtime":"none","agents":"none",)"
                 R"("project":"none"}})");
    // Stops before the key is read out of the answer. A fatal failure in SetUp also keeps the test
    // body from running.
    ASSERT_EQ(created.status, 201) << created.body;
    speech_key_ = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
  }

  // Turns a chat profile spec into a speech one. Only fields still holding "openai-compatible",
  // "mock" or "gpt-test" are replaced, so other values set by a test survive. The consequence is
  // that a profile on the "mock" connection can't be made through this helper.
  server::db::ProfileVersionRow add_speech_profile(std::string slug, wexo::testing::ChatProfileSpec spec = {}) {
    spec.slug = std::move(slug);
    spec.kind = "speech";
    if (spec.provider_type == "openai-compatible") spec.provider_type = "elevenlabs";
    if (spec.provider_key == "mock") spec.provider_key = "voices";
    // An empty optional does not equal "gpt-test", so a spec with no resource ID stays without
    // one.
    if (spec.resource_id == std::string("gpt-test")) spec.resource_id = "voice-1";
    return wexo::testing::add_chat_profile(io_, *db_, demo_.id, spec);
  }
  // Returns the response untouched, whatever its status; only a request that got no response at
  // all throws.
  net::HttpResponse speak(std::string_view body) {
    net::HttpClientRequest request =
        net::HttpClientRequest::json("POST", origin() + "/demo/v1/audio/speech", std::string(body));
    request.headers.set("Authorization", speech_key_);
    auto response = io_.run(client_.send(std::move(request)));
    // GoogleTest's fatal assertions need a function returning void, so this one throws, which
    // fails the running test.
    if (!response) throw std::runtime_error("request failed: " + response.error().message);
    return std::move(response).value();
  }
  Answer speak_answer(std::string_view body) {
    return call("POST", "/demo/v1/audio/speech", std::string(body), speech_key_);
  }

  server::db::ProfileVersionRow voice_;
  std::string speech_key_;
};

TEST_P(Speech, TheProvidersAudioIsAnsweredAndTraced) {
  // The input and the user are both padded with spaces to show that they are treated differently:
  // the input is trimmed before it is sent and counted, while the user is kept as it came.
  const net::HttpResponse response = speak(R"({"model":"voice","input":" hello ","voice":"alloy","user":" u-1 "})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, "mock-audio-bytes");
  EXPECT_EQ(response.headers.get("content-type"), "audio/mpeg");
  EXPECT_EQ(response.headers.get("x-content-type-options"), "nosniff");
  const auto invocation_id = response.headers.get("x-wexo-invocation-id");
  ASSERT_TRUE(invocation_id);

  // The request's "alloy" never reaches the provider. The voice in the path is the profile's
  // resource ID, and "alloy" is only recorded in the trace.
  const auto seen = mock_.requests_to(MockRoute::text_to_speech);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/text-to-speech/voice-1");
  EXPECT_EQ(seen[0].voice, "voice-1");
  EXPECT_EQ(seen[0].headers.get("xi-api-key"), "xi-secret");
  // No capability modelId: the connection's.
  EXPECT_EQ(seen[0].body, R"({"model_id":"m2","text":"hello","voice_settings":{}})");

  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  // The ID given to the client in the header is the trace's request_id, not the trace's own id,
  // which is what spans() takes below.
  EXPECT_EQ(rows[0].request_id.to_string(), *invocation_id);
  EXPECT_EQ(rows[0].operation, "audio.speech");
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].capability_kind, "speech");
  EXPECT_EQ(rows[0].provider_key, "voices");
  EXPECT_EQ(rows[0].selection_key, " u-1 ");  // as sent
  // The trace holds a count in place of the text: " hello " is 7 characters as sent and 5 once
  // trimmed. The model is the profile's slug as requested.
  EXPECT_EQ(json::write_json(rows[0].request),
            R"({"characters":5,"model":"voice","responseFormat":null,"voice":"alloy"})");
  ASSERT_TRUE(rows[0].response);
  // 16 is the length of "mock-audio-bytes"; the audio itself is not stored in the trace's
  // response.
  EXPECT_EQ(json::write_json(*rows[0].response), R"({"bytes":16,"contentType":"audio/mpeg"})");
  const auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "speech.synthesize");
  EXPECT_EQ(root[0].status, "completed");
  // The span's model is the voice ID, not the "m2" sent to the provider as model_id.
  EXPECT_EQ(root[0].model, "voice-1");
  EXPECT_EQ(json::write_json(root[0].attributes), R"({"voiceId":"voice-1"})");
}

TEST_P(Speech, TheModelIdAndVoiceSettingsComeFromTheCapabilityFirst) {
  wexo::testing::ChatProfileSpec numeric;
  // A modelId that is present but not a string does not fall back to the connection's "m2"; the
  // expected body below has the built-in default instead.
  numeric.config["modelId"] = json::json_unsigned(7);
  add_speech_profile("numeric", numeric);
  wexo::testing::ChatProfileSpec own;
  own.config["modelId"] = "m9";
  own.config["voiceSettings"] = json::read_json(R"({"stability":0.5})").value();
  add_speech_profile("own", own);
  for (const auto& [model, body] : std::vector<std::pair<std::string, std::string>>{
           {"numeric", R"({"model_id":"eleven_multilingual_v2","text":"hi","voice_settings":{}})"},
           {"own", R"({"model_id":"m9","text":"hi","voice_settings":{"stability":0.5}})"}}) {
    SCOPED_TRACE(model);
    const net::HttpResponse response = speak(R"({"model":")" + model + R"(","input":"hi"})");
    ASSERT_EQ(response.status, 200) << response.body;
    // The mock keeps the requests of earlier rounds, so the last one belongs to this round.
    const auto seen = mock_.requests_to(MockRoute::text_to_speech);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().body, body);
  }
}

TEST_P(Speech, CharactersCountScalarValuesAndTheInputLimitCountsBytes) {
  // The input is four UTF-8 bytes that encode a single code point, so the trace must count 1.
  ASSERT_EQ(speak("{\"model\":\"voice\",\"input\":\"\xF0\x9F\x98\x80\"}").status, 200);
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].request["characters"], 1);

  const std::string longest(100'000, 'a');
  // With two spaces on each side the input is 100,004 bytes, yet it is accepted: the limit applies
  // after trimming.
  EXPECT_EQ(speak(R"({"model":"voice","input":"  )" + longest + R"(  "})").status, 200);
  struct Case {
    std::string body;
    std::string message;
  };
  // The first input is 100,001 bytes, one over the limit. The second is empty once trimmed, and
  // the third holds a NUL, written as a JSON escape that the server decodes.
  const std::vector<Case> cases = {
      {R"({"model":"voice","input":")" + longest + R"(a"})", "invalid input"},
      {R"({"model":"voice","input":" \n\t "})", "invalid input"},
      {R"({"model":"voice","input":"a\u0000b"})", "invalid input"},
      // The model is checked first.
      {R"({"model":" ","input":""})", "invalid model"},
      {R"({"model":")" + std::string(129, 'm') + R"(","input":"hi"})", "invalid model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Answer answer = speak_answer(c.body);
    EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 200);
    ASSERT_TRUE(answer.json.is_object());
    EXPECT_EQ(answer.code(), "INVALID_REQUEST");
    EXPECT_EQ(answer.message(), c.message);
  }
  // The two accepted requests above left these traces; the refused ones added none.
  EXPECT_EQ(traces().size(), 2u);
}

TEST_P(Speech, ARefusedTargetLeavesNoTraceAndAProviderFailureIsTraced) {
  wexo::testing::ChatProfileSpec claw;
  claw.provider_type = "openclaw";
  add_speech_profile("claw", claw);
  // On the App's "openai-compatible" connection.
  wexo::testing::ChatProfileSpec wrong;
  // Built without add_speech_profile(), which would change the "mock" key to "voices" and remove
  // the mismatch under test.
  wrong.slug = "wrong-connection";
  wrong.kind = "speech";
  wrong.provider_type = "elevenlabs";
  wrong.provider_key = "mock";
  wrong.resource_id = "voice-1";
  wexo::testing::add_chat_profile(io_, *db_, demo_.id, wrong);
  wexo::testing::ChatProfileSpec silent;
  silent.resource_id = std::nullopt;
  add_speech_profile("silent", silent);

  struct Case {
    std::string model;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"claw", "provider type openclaw does not support speech"},
      {"wrong-connection", "speech capability does not match its configured provider"},
      {"silent", "speech capability is missing a voice ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Answer answer = speak_answer(R"({"model":")" + c.model + R"(","input":"hi"})");
    EXPECT_EQ(answer.status, 400) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), "INVALID_REQUEST");
    EXPECT_EQ(answer.message(), c.message);
  }
  // These checks must come before the failing call below, which reaches the provider and leaves a
  // trace.
  EXPECT_TRUE(traces().empty());
  EXPECT_TRUE(mock_.requests_to(MockRoute::text_to_speech).empty());

  // The provider's failure: the span and the trace end failed.
  mock_.script(MockRoute::text_to_speech, MockReply{500, "broken"});
  const Answer failed = speak_answer(R"({"model":"voice","input":"hi"})");
  // The provider's own 500 is not passed on; the client gets 502 with a code of its own.
  EXPECT_EQ(failed.status, 502) << failed.body;
  EXPECT_EQ(failed.code(), "PROVIDER_ERROR");
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  // The trace records the same message that the client received.
  EXPECT_EQ(rows[0].error, failed.message());
  const auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].status, "failed");
}

TEST_P(Speech, AnAnswerThatIsNotAudioIsServedAsOctetsThatMustNotBeSniffed) {
  struct Case {
    std::string provided;
    std::string served;
  };
  // Types under audio/ are passed on unchanged, with their parameters and letter case, and
  // "Audio/OGG" shows that the match ignores case. The other types become
  // application/octet-stream, so a browser won't render the scripted markup.
  const std::vector<Case> cases = {
      {"text/html; charset=utf-8", "application/octet-stream"},
      {"application/json", "application/octet-stream"},
      {"audio/wav", "audio/wav"},
      {"Audio/OGG; codecs=opus", "Audio/OGG; codecs=opus"},
      {"application/octet-stream", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provided);
    mock_.script(MockRoute::text_to_speech, MockReply{200, "<script>x</script>", {{"content-type", c.provided}}});
    const net::HttpResponse response = speak(R"({"model":"voice","input":"hi"})");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, "<script>x</script>");
    EXPECT_EQ(response.headers.get("content-type"), c.served);
    EXPECT_EQ(response.headers.get("x-content-type-options"), "nosniff");
  }
  // This reply is scripted without a content type, which must end as octets too.
  mock_.script(MockRoute::text_to_speech, MockReply{200, "raw", {}, {}, true});
  const net::HttpResponse bare = speak(R"({"model":"voice","input":"hi"})");
  ASSERT_EQ(bare.status, 200);
  EXPECT_EQ(bare.headers.get("content-type"), "application/octet-stream");
}

// Runs each test above once per dialect; the last argument names the instances.
INSTANTIATE_TEST_SUITE_P(Dialects, Speech, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace speech_test
}  // namespace wexo::cli
