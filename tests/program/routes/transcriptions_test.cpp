// POST /{project_slug}/v1/audio/transcriptions through the built program, on SQLite and on
// PostgreSQL, uploaded with `curl -F`: the App "demo" with its "openai-compatible" connection "mock"
// to the mock server and a profile "scribe" whose transcription capability uses its model "whisper-1".
#include <gtest/gtest.h>

#include <fstream>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tests/program/support/chat_program.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/span_update_refusal.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::cli {
namespace transcriptions_test {

using namespace chat_program;

// 25 MiB written out: 25 * 1024 * 1024 = 26,214,400 bytes. The raw request in
// KeysAreCheckedBeforeTheForm declares the same number as its Content-Length, so the two belong
// together.
constexpr std::size_t kLimit = 26'214'400;

// An answer split out of the text `curl -i` prints. `json` keeps its default value when the body
// is not JSON, so tests assert is_object() before they call code() or message().
struct CurlAnswer {
  int status = 0;
  std::string head;  // the final answer's status line and headers
  std::string body;
  Json json;

  std::string code() const { return json["error"]["code"].get<std::string>(); }
  std::string message() const { return json["error"]["message"].get<std::string>(); }
  // `name` must be given in lower case: the head is lowered for the search, the name is not.
  // Lowering replaces byte for byte, so an offset found in `lower` also fits `head`, from which
  // the value is cut with its own case. The leading "\r\n" in the pattern keeps a name from
  // matching inside a longer header name or in the status line.
  std::optional<std::string> header(std::string_view name) const {
    const std::string wanted = "\r\n" + std::string(name) + ": ";
    std::string lower = head;
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find(wanted);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + wanted.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Runs curl as a child process against the program the base fixture provides. SetUp adds the
// profile "scribe" and a key that may use it; a test then writes its upload with file(), posts it
// with curl() and compares the answer with the recorded traces, the spans and what the mock server
// received.
class Transcriptions : public ChatProgramTest {
 protected:
  void SetUp() override {
    ChatProgramTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function. Without this
    // check the next lines would use a database and an App that may not have been set up.
    if (HasFatalFailure() || IsSkipped()) return;
    add_transcription_profile("scribe");
    scribe_key_ = make_key(demo_.id, "access");
  }

  // `spec` is taken by value, so a caller can change its own copy and add another profile from it.
  // A resource id of "gpt-test" is replaced by "whisper-1"; a different one, such as "m.bin", is
  // kept.
  void add_transcription_profile(std::string slug, wexo::testing::ChatProfileSpec spec = {}) {
    spec.slug = std::move(slug);
    spec.kind = "transcription";
    if (spec.resource_id == std::string("gpt-test")) spec.resource_id = "whisper-1";
    wexo::testing::add_chat_profile(io_, *db_, demo_.id, spec);
  }
  // "Bearer <key>" of a key of `app` whose `transcriptions` permission is `level`.
  std::string make_key(const Uuid& app, std::string_view level) {
    // The key is made through the HTTP API, so its permissions pass the same route a client would
    // use. `level` goes into the JSON text unescaped and has to be a plain word.
    const Answer created =
        call("POST", "/v1/api-keys",
             R"({"name":"audio","projectId":")" + app.to_string() +
                 R"(","permissions":{"chatCompletions":"access","embeddings":"none","speech":"none",)"
                 R"("transcriptions":")" +
                 std::string(level) + R"(","realtime":"none","runtime":"none","agents":"none","project":"none"}})");
    // EXPECT and not ASSERT, because ASSERT_* needs a function returning void. After a failure the
    // next line still runs and throws if the answer holds no key.
    EXPECT_EQ(created.status, 201) << created.body;
    return "Bearer " + created.json["apiKey"]["key"].get<std::string>();
  }
  // A file of the scratch folder holding `bytes`; its path.
  std::string file(const std::string& name, std::string_view bytes) {
    const auto path = files_.path() / name;
    // Binary mode and an explicit length keep NUL and CR LF bytes as they are. The temporary
    // stream is closed at the end of this statement, so the file is complete before curl opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // curl with `args` against the App's transcriptions route; `authorization` as the whole header.
  CurlAnswer curl(std::vector<std::string> args, std::optional<std::string> authorization = std::nullopt,
                  const std::string& slug = "demo") {
    std::vector<std::string> all = {"-sS", "--max-time", "60", "-i"};
    const std::string auth = authorization.value_or(scribe_key_);
    if (!auth.empty()) all.insert(all.end(), {"-H", "Authorization: " + auth});
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(origin() + "/" + slug + "/v1/audio/transcriptions");
    const auto outcome = wexo::testing::run_process("/usr/bin/curl", all);
    if (outcome.exit_status != 0) throw std::runtime_error("curl failed: " + outcome.err);
    CurlAnswer answer;
    std::string_view rest = outcome.out;
    // curl may ask for "100 Continue" before a large upload, and -i prints that interim head too.
    // For "HTTP/1.1 100 Continue", a blank line and "HTTP/1.1 200 OK", the first pass drops the
    // interim head and the second one stops at the 200, leaving the body in `rest`.
    for (;;) {
      const auto end = rest.find("\r\n\r\n");
      if (end == std::string_view::npos) throw std::runtime_error("no answer head: " + outcome.out);
      // Keeps the CR LF of the last header, which header() needs to find the end of that value,
      // and drops the blank line after it.
      answer.head = std::string(rest.substr(0, end + 2));
      rest.remove_prefix(end + 4);
      if (!answer.head.starts_with("HTTP/1.1 100")) break;
    }
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at offset 9.
    answer.status = std::stoi(answer.head.substr(9, 3));
    answer.body = std::string(rest);
    if (auto parsed = json::read_json(answer.body)) answer.json = std::move(parsed).value();
    return answer;
  }

  wexo::testing::TempDir files_;
  std::string scribe_key_;
};

TEST_P(Transcriptions, TheProvidersJsonIsAnsweredAndTheUploadTraced) {
  // The length is passed because the literal holds a NUL; without it the string would end after
  // "RIFF". The count is 4 + 1 + 2 + 7 = 14. The "\r\n--" inside looks like the start of a
  // multipart delimiter and has to arrive as plain data.
  const std::string audio("RIFF\0\r\n--audio", 14);
  const std::string path = file("clip.wav", audio);
  // The blanks around "scribe" must be trimmed for the profile to be found. The other fields take
  // different paths: `language` ends up in the trace, `user` becomes the selection key, and
  // `ignored` shows up in neither the upload nor the traced request.
  const CurlAnswer answer =
      curl({"-F", "model= scribe ", "-F", "file=@" + path + ";type=audio/wav;filename=take one.wav", "-F",
            "language=en", "-F", "user=u-1", "-F", "ignored=x"});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"text":"mock transcription"})");
  const auto invocation_id = answer.header("x-wexo-invocation-id");
  ASSERT_TRUE(invocation_id) << answer.head;

  const auto seen = mock_.requests_to(MockRoute::audio_transcriptions);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].multipart.size(), 2u) << "model and file, no language";
  EXPECT_EQ(seen[0].multipart[0].name, "model");
  // The caller names the profile, the provider gets the model of its capability: "scribe" goes in,
  // "whisper-1" goes out.
  EXPECT_EQ(seen[0].multipart[0].data, "whisper-1");
  EXPECT_EQ(seen[0].multipart[1].name, "file");
  EXPECT_EQ(seen[0].multipart[1].data, audio);
  EXPECT_EQ(seen[0].multipart[1].filename, "take one.wav");
  EXPECT_EQ(seen[0].multipart[1].content_type, "audio/wav");

  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].request_id.to_string(), *invocation_id);
  EXPECT_EQ(rows[0].operation, "audio.transcriptions");
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].capability_kind, "transcription");
  EXPECT_EQ(rows[0].provider_key, "mock");
  EXPECT_EQ(rows[0].selection_key, "u-1");
  // The trace describes the upload by size and type and holds none of the audio. `model` is the
  // trimmed name the caller sent, not the provider's.
  EXPECT_EQ(json::write_json(rows[0].request),
            R"({"bytes":14,"contentType":"audio/wav","language":"en","model":"scribe"})");
  ASSERT_TRUE(rows[0].response);
  // "mock transcription" is 4 + 1 + 13 = 18 bytes long. The text itself is not stored in the
  // trace.
  EXPECT_EQ(json::write_json(*rows[0].response), R"({"characters":18})");
  const auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "audio.transcribe");
  EXPECT_EQ(root[0].status, "completed");
  EXPECT_EQ(root[0].model, "whisper-1");
  ASSERT_TRUE(root[0].output_summary);
  EXPECT_EQ(json::write_json(*root[0].output_summary), R"({"characters":18})");

  // "characters" counts the UTF-8 bytes of `text`: five characters, one of two bytes.
  mock_.script(MockRoute::audio_transcriptions, MockReply{200, "{\"text\":\"h\xC3\xA9llo\",\"extra\":[1]}"});
  const CurlAnswer accented = curl({"-F", "model=scribe", "-F", "file=@" + path});
  ASSERT_EQ(accented.status, 200) << accented.body;
  // The provider's JSON is written anew rather than passed through byte for byte: unknown members
  // such as `extra` survive, but the keys come out sorted.
  EXPECT_EQ(accented.body, "{\"extra\":[1],\"text\":\"h\xC3\xA9llo\"}");
  rows = traces();
  ASSERT_EQ(rows.size(), 2u);
  // traces() lists the newest first, so index 0 is now the second call. Its count is h (1) + é (2)
  // + llo (3) = 6.
  EXPECT_EQ(json::write_json(*rows[0].response), R"({"characters":6})");
  EXPECT_EQ(json::write_json(rows[0].request),
            R"({"bytes":14,"contentType":"application/octet-stream","language":null,"model":"scribe"})");
}

TEST_P(Transcriptions, TheFormIsReadPartByPartWithItsLimitsAndCharsets) {
  // The two sizes sit on either side of the bound: 26,214,400 bytes are accepted, 26,214,401 are
  // refused.
  const std::string largest = file("largest.wav", std::string(kLimit, 'a'));
  const std::string larger = file("larger.wav", std::string(kLimit + 1, 'a'));
  const std::string small = file("small.wav", "RIFF");
  // One byte, three readings. As ISO-8859-1, 0xA0 is a no-break space, which is trimmed and leaves
  // "scribe"; it lies outside US-ASCII; and in UTF-8 it is a continuation byte with no lead byte
  // before it.
  const std::string latin = file("latin.txt", "scribe\xA0");
  // The body stops after "RIFF" without the closing "--XyZ--" delimiter, so the file part never
  // ends. It is written by hand since curl -F would close the form properly.
  const std::string whole =
      "--XyZ\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nscribe\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\nRIFF";
  const std::string truncated = file("truncated.txt", whole);
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int status;
    std::string code;  // with `message` (a prefix when it ends in ": "): an error
    std::string message;
  };
  // In curl's syntax "@path" uploads a file with its name, while "<path" sends the file's content
  // as an ordinary field, which is how the raw 0xA0 byte gets into `model`. When both parts are
  // missing, the missing model is the error reported. The 25 MiB case has to stay the first one
  // that succeeds, as the last check of the test relies on it.
  const std::vector<Case> cases = {
      {"exactly 25 MiB", {"-F", "model=scribe", "-F", "file=@" + largest}, 200, "", ""},
      {"one byte more",
       {"-F", "model=scribe", "-F", "file=@" + larger},
       400,
       "INVALID_REQUEST",
       "audio file must not exceed 25 MiB"},
      {"model without file", {"-F", "model=scribe"}, 400, "INVALID_REQUEST", "file is required"},
      {"neither", {"-F", "other=1"}, 400, "model_required", "model is required"},
      {"blank model", {"-F", "model= \t ", "-F", "file=@" + small}, 400, "model_required", "model is required"},
      {"the second model wins", {"-F", "model=nobody", "-F", "file=@" + small, "-F", "model=scribe"}, 200, "", ""},
      {"latin-1 model",
       {"-F", "model=<" + latin + ";type=text/plain; charset=ISO-8859-1", "-F", "file=@" + small},
       200,
       "",
       ""},
      {"model not US-ASCII",
       {"-F", "model=<" + latin + ";type=text/plain; charset=us-ascii", "-F", "file=@" + small},
       400,
       "INVALID_REQUEST",
       "multipart field could not be read: the field is not valid US-ASCII"},
      {"model not UTF-8",
       {"-F", "model=<" + latin, "-F", "file=@" + small},
       400,
       "INVALID_REQUEST",
       "multipart field could not be read: the field is not valid UTF-8"},
      {"truncated body",
       {"-H", "Content-Type: multipart/form-data; boundary=XyZ", "--data-binary", "@" + truncated},
       400,
       "INVALID_REQUEST",
       "multipart body is invalid: "},
  };
  // Counts the accepted cases, here three: the largest file, the repeated model and the Latin-1
  // model.
  std::size_t traced = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CurlAnswer answer = curl(c.args);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      ++traced;
      EXPECT_EQ(answer.body, R"({"text":"mock transcription"})");
      continue;
    }
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
    // For the truncated body only the fixed start of the message is compared; what follows the
    // colon is the detail of the parse error.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(answer.message().starts_with(c.message)) << answer.message();
    } else {
      EXPECT_EQ(answer.message(), c.message);
    }
  }
  const auto rows = traces();
  ASSERT_EQ(rows.size(), traced) << "a refused form leaves no trace";
  // Confirms for the Latin-1 case that the no-break space is gone and for the repeated field that
  // "nobody" was dropped.
  for (const auto& row : rows) EXPECT_EQ(row.request["model"], "scribe");
  const auto uploads = mock_.requests_to(MockRoute::audio_transcriptions);
  ASSERT_EQ(uploads.size(), traced);
  // The first upload is that of the first case, and part 1 is the file after `model`. Its size
  // shows that the full 25 MiB reached the provider uncut.
  EXPECT_EQ(uploads.front().multipart.at(1).data.size(), kLimit);
}

TEST_P(Transcriptions, OnlyAMultipartFormWithABoundaryIsRead) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  // Both refusals are plain text, not the JSON error object, so the whole body is compared instead
  // of code() and message().
  const std::vector<Case> cases = {
      {{"-H", "Content-Type: application/json", "--data-binary", R"({"model":"scribe"})"},
       415,
       "Expected request with `Content-Type: multipart/form-data`"},
      {{"-H", "Content-Type: multipart/form-data", "--data-binary", "--XyZ--\r\n"},
       400,
       "Invalid multipart/form-data request: the content type names no boundary"},
  };
  // The content type is refused before anything else: the credential is not looked at.
  const auto other = add_app("other", "owner-2");
  // Four callers: the valid key, no header, a key that does not exist and a key of another App.
  // Each must get the same answer as the others, or the credential would have been looked at
  // first.
  const std::vector<std::optional<std::string>> callers = {std::nullopt, "", "Bearer wrong",
                                                           make_key(other.id, "access")};
  for (const Case& c : cases) {
    for (const auto& caller : callers) {
      SCOPED_TRACE(c.body + " with " + caller.value_or("the key"));
      const CurlAnswer answer = curl(c.args, caller);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
    }
  }
  EXPECT_TRUE(traces().empty());
}

TEST_P(Transcriptions, LocalWhisperChecksTheWavInputAndTheModelFileThenFails) {
  wexo::testing::ChatProfileSpec local;
  local.provider_type = "local-whisper";
  local.resource_id = "m.bin";
  add_transcription_profile("local", local);
  // The path leads out of the models folder. The answer must complain about the name itself and
  // not say that a file is missing.
  local.resource_id = "../m.bin";
  add_transcription_profile("escaping", local);
  // The file has no extension, so a case that wants a telling name passes `filename=` to curl.
  const std::string audio = file("clip", "RIFF");
  struct Case {
    std::string label;
    std::string model;
    std::vector<std::string> file;
    int status;
    std::string message;
  };
  const std::string missing = "Whisper model m.bin is not installed in ~/.wexo/models";
  const std::string unsupported = "this Wexo build does not include local Whisper support";
  // These run while m.bin is absent. A name ending in .WAV is enough even with type audio/mpeg,
  // whatever its case, so that request gets as far as the missing model. "audio/wav; x=1" with
  // a.mp3 is refused for its format although the model is missing too: the input is checked before
  // the model file.
  const std::vector<Case> before = {
      {"mpeg named X.WAV passes", "local", {"-F", "file=@" + audio + ";type=audio/mpeg;filename=X.WAV"}, 400, missing},
      {"wav with a parameter named a.mp3",
       "local",
       {"-F", "file=@" + audio + ";type=audio/wav; x=1;filename=a.mp3"},
       400,
       "Local Whisper currently accepts WAV audio"},
      {"a model name outside the folder",
       "escaping",
       {"-F", "file=@" + audio + ";type=audio/wav"},
       400,
       "local model must be a file name inside ~/.wexo/models"},
  };
  // With m.bin in place the same kind of request passes the checks and fails at the transcription
  // itself, as 502 instead of 400.
  const std::vector<Case> after = {
      {"installed", "local", {"-F", "file=@" + audio + ";type=audio/wav;filename=a.wav"}, 502, unsupported},
      // A part with neither file name nor content type is "audio.wav" of type "audio/wav".
      {"a bare file part", "local", {"-F", "file=<" + audio}, 502, unsupported},
  };
  // Lives outside the lambda so that traces met in the first run still count as known in the
  // second.
  std::set<Uuid> seen;
  // The lambda has to return void because ASSERT_* leaves through a bare return. A failed
  // assertion ends only that run; the test goes on after it.
  auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      std::vector<std::string> args = {"-F", "model=" + c.model};
      args.insert(args.end(), c.file.begin(), c.file.end());
      const CurlAnswer answer = curl(args);
      EXPECT_EQ(answer.status, c.status) << answer.body;
      ASSERT_TRUE(answer.json.is_object()) << answer.body;
      EXPECT_EQ(answer.code(), c.status == 502 ? "PROVIDER_ERROR" : "INVALID_REQUEST");
      EXPECT_EQ(answer.message(), c.message);
      const auto trace = unseen_trace(seen);
      EXPECT_EQ(trace.status, "failed");
      EXPECT_EQ(trace.error, c.message);
      const auto root = spans(trace.id);
      ASSERT_EQ(root.size(), 1u);
      EXPECT_EQ(root[0].status, "failed");
      EXPECT_EQ(root[0].error, c.message);
    }
  };
  run(before);
  // Must happen between the two runs. The content is no real model: the file's presence is enough
  // to get past the check.
  wexo::testing::write_text_file(home_.wexo() / "models" / "m.bin", "weights");
  run(after);
  // Unlike a form that cannot be read, a request that reached a profile is traced even when its
  // input is refused: 3 + 2 = 5 traces.
  EXPECT_EQ(traces().size(), before.size() + after.size());
  EXPECT_TRUE(mock_.requests_to(MockRoute::audio_transcriptions).empty());
}

TEST_P(Transcriptions, GatewayAndUnsupportedTargetsFailTheirTrace) {
  wexo::testing::ChatProfileSpec gateway;
  gateway.provider_type = "wexo-runtime";
  gateway.resource_id = "agent-1";
  // Names a gateway that is not connected, which gives 503. The next profile has no gateway id in
  // its config, which is a 400.
  gateway.config["gatewayId"] = "gw-elsewhere";
  add_transcription_profile("relayed", gateway);
  // `gateway` is reused, so its config is emptied to drop the gatewayId set above.
  gateway.config = Json::object();
  add_transcription_profile("no-gateway", gateway);
  wexo::testing::ChatProfileSpec voices;
  voices.provider_type = "elevenlabs";
  add_transcription_profile("voices", voices);
  struct Case {
    std::string model;
    int status;
    std::string code;
    std::string message;  // empty: the code's own
  };
  const std::vector<Case> cases = {
      {"relayed", 503, "AGENT_DEPLOYMENT_UNAVAILABLE", ""},
      {"no-gateway", 400, "INVALID_REQUEST", "Gateway transcription capability is missing gatewayId"},
      {"voices", 400, "INVALID_REQUEST", "provider type elevenlabs does not support transcription"},
  };
  const std::string audio = file("clip.wav", "RIFF");
  std::set<Uuid> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const CurlAnswer answer = curl({"-F", "model=" + c.model, "-F", "file=@" + audio});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(answer.message(), c.message);
    }
    const auto trace = unseen_trace(seen);
    EXPECT_EQ(trace.status, "failed") << "not the status the error would map to";
    // The trace holds the message the caller got, also for the 503 whose text the table leaves
    // open.
    EXPECT_EQ(trace.error, answer.message());
  }
}

TEST_P(Transcriptions, KeysAreCheckedBeforeTheForm) {
  const auto other = add_app("other", "owner-2");
  const std::string audio = file("clip.wav", "RIFF");
  struct Case {
    std::string label;
    std::string authorization;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no transcriptions permission", make_key(demo_.id, "none"), 403, "endpoint_access_denied"},
      {"another App's key", make_key(other.id, "access"), 403, "agent_access_denied"},
      {"no credentials", "", 401, "UNAUTHORIZED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A form that would fail anyway: the key's refusal comes first.
    const CurlAnswer answer = curl({"-F", "file=@" + audio}, c.authorization);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
  }
  // The refusal comes before the body is read: none of the declared 25 MiB is ever sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " before the body");
    // A raw socket, because the request has to declare a body and then not send it, which curl
    // would not do.
    auto connection = wexo::testing::RawConnection::connect(port_);
    std::string head =
        "POST /demo/v1/audio/transcriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 26214400\r\n";
    if (!c.authorization.empty()) head += "Authorization: " + c.authorization + "\r\n";
    // The added CR LF is the blank line that ends the headers. No byte of the body follows.
    ASSERT_TRUE(connection.send_all(head + "\r\n"));
    std::string answer;
    // A server that waited for the body would keep the connection open and run into the 20
    // seconds. Passing means it answered and closed by itself.
    ASSERT_TRUE(connection.wait_closed(std::chrono::seconds(20), &answer)) << answer;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
    EXPECT_NE(answer.find("\"code\":\"" + c.code + "\""), std::string::npos) << answer;
  }
  // The operator passes.
  EXPECT_EQ(curl({"-F", "model=scribe", "-F", "file=@" + audio}, admin()).status, 200);
  // The six refusals, three through curl and three through the socket, left no trace and no
  // upload; the one counted here is the operator's.
  EXPECT_EQ(traces().size(), 1u);
  EXPECT_EQ(mock_.requests_to(MockRoute::audio_transcriptions).size(), 1u);
}

TEST_P(Transcriptions, AFailedSpanWriteAfterTheTranscriptionIsLoggedAndTheAnswerStillGoesOut) {
  // Makes the database refuse updates of spans in the dialect under test. Inserting a span still
  // works, as the pending row below shows.
  for (const sql::Statement& statement : wexo::testing::span_update_refusal(GetParam())) exec(statement);
  const CurlAnswer answer = curl({"-F", "model=scribe", "-F", "file=@" + file("clip.wav", "RIFF")});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"text":"mock transcription"})");
  auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "completed");
  const auto root = spans(rows[0].id);
  ASSERT_EQ(root.size(), 1u);
  // The span was written before the call to the provider, and the refused update would have
  // completed it, so it keeps its first status while the trace is completed.
  EXPECT_EQ(root[0].status, "pending");
  // Waits for the line instead of reading the output once, as the log may arrive after the answer.
  EXPECT_TRUE(wexo_->wait_for_out("could not record span completion")) << wexo_->out() << wexo_->err();
}

// Runs each test of the suite once per dialect; GetParam() returns the current one.
INSTANTIATE_TEST_SUITE_P(Dialects, Transcriptions, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace transcriptions_test
}  // namespace wexo::cli
