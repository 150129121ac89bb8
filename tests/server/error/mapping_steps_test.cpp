// The shared steps that turn a missing value or a lower-level error into an ApiError, and the plain
// error texts built beside them.
#include "server/error/mapping_steps.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/providers/local_models.hpp"
#include "server/error/plain_texts.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::server {
namespace mapping_steps_test {

// Compares the kind and the display text only; which status and code go with a kind is settled by
// the ApiError tests.
void expect_error(const ApiError& error, ApiError::Kind kind, std::string_view display) {
  EXPECT_EQ(error.kind(), kind);
  EXPECT_EQ(error.display(), display);
}

// Each step either hands on the value it was given or names what is missing. A gap in the
// project's state, such as no primary deployment or no active release, is a Conflict; a gap in the
// supplied data is Invalid.
TEST(MappingSteps, MissingValuesBecomeTheirErrors) {
  expect_error(require_primary_deployment(std::optional<int>()).error(), ApiError::Kind::Conflict,
               "project does not have a primary deployment");
  // The step accepts an int, so it depends on presence alone and not on the fields of a
  // deployment.
  EXPECT_EQ(require_primary_deployment(std::optional<int>(7)).value(), 7);

  expect_error(require_active_release(std::optional<std::string>()).error(), ApiError::Kind::Conflict,
               "primary deployment needs an active runtime release before a profile can be made live");
  EXPECT_EQ(require_active_release(std::optional<std::string>("r1")).value(), "r1");

  expect_error(require_profile_source(std::nullopt).error(), ApiError::Kind::Invalid,
               "profile source must be an object");
  Json source = Json::object();
  source["type"] = "openclaw";
  EXPECT_EQ(require_profile_source(source).value().at("type"), "openclaw");

  expect_error(require_speech_voice_id(std::nullopt).error(), ApiError::Kind::Invalid,
               "speech capability is missing a voice ID");
  EXPECT_EQ(require_speech_voice_id(std::string("voice-1")).value(), "voice-1");

  expect_error(require_uploaded_file(std::optional<std::vector<std::uint8_t>>()).error(), ApiError::Kind::Invalid,
               "file is required");
  // The inner braces build a vector of the two bytes 1 and 2, so a size of 2 shows that the
  // content came through.
  EXPECT_EQ(require_uploaded_file(std::optional<std::vector<std::uint8_t>>({1, 2})).value().size(), 2u);
}

// The step adds no words of its own. The prefix "invalid runtime definition: " already belongs to
// error.message(), which is why the display text can be compared with it directly.
TEST(MappingSteps, RuntimeErrorsBecomeInvalidWithTheirTextAlone) {
  const runtime::RuntimeError error = runtime::invalid_definition("agent `a` names no provider");
  const auto failed = release_error_to_invalid(Result<int, runtime::RuntimeError>(unexpected(error)));
  ASSERT_FALSE(failed);
  expect_error(failed.error(), ApiError::Kind::Invalid, error.message());
  EXPECT_EQ(failed.error().body_message(), "invalid runtime definition: agent `a` names no provider");
  // Successes pass through: a value is handed on as it is, and the void form has only its success
  // to report.
  EXPECT_EQ(release_error_to_invalid(Result<int, runtime::RuntimeError>(3)).value(), 3);
  EXPECT_TRUE(release_error_to_invalid(Result<void, runtime::RuntimeError>()));
}

// A value that cannot be converted counts as the server's own failure, hence Internal and not
// Invalid.
TEST(MappingSteps, JsonConversionErrorsBecomeInternal) {
  const json::JsonError error{.message = "key must be a string", .path = "settings"};
  const auto failed = json_result_or_internal(Result<Json, json::JsonError>(unexpected(error)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Internal);
  EXPECT_EQ(failed.error().body_message(), "Internal server error");  // the JSON error's text is dropped
  EXPECT_EQ(json_result_or_internal(Result<Json, json::JsonError>(Json(1u))).value(), Json(1u));
}

// The id is trimmed first, then measured, then checked for characters. " ab " has four characters
// but two after trimming, so it fails on length. Three spaces trim to nothing and are refused as
// well, not treated as missing. 128 characters pass and 129 do not. The inner space of "gw 1"
// survives trimming and fails as a character.
TEST(MappingSteps, OptionalGatewayId) {
  // An empty error marks an accepted row. id can be nullopt there too, because a missing input is
  // accepted and yields no id.
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> id;  // when accepted
    std::string error;              // when refused
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"gw-1", "gw-1", ""},
      {"  gw_1.a:b \n", "gw_1.a:b", ""},
      {"ab", std::nullopt, "invalid agent gateway id length"},
      {"   ", std::nullopt, "invalid agent gateway id length"},
      {" ab ", std::nullopt, "invalid agent gateway id length"},
      {std::string(128, 'g'), std::string(128, 'g'), ""},
      {std::string(129, 'g'), std::nullopt, "invalid agent gateway id length"},
      {"gw/1", std::nullopt, "invalid agent gateway id characters"},
      {"gw 1", std::nullopt, "invalid agent gateway id characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.value_or("<none>"));
    const auto result = normalize_optional_gateway_id(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().display();
      // Compares two optionals, so the missing input must give an empty one. The assertion before
      // it guards the dereference.
      EXPECT_EQ(*result, c.id);
    } else {
      ASSERT_FALSE(result);
      expect_error(result.error(), ApiError::Kind::Invalid, c.error);
    }
  }
}

TEST(PlainTexts, OpenClawConnectPayload) {
  EXPECT_EQ(kOpenClawConnectPayloadInvalid, "OpenClaw connect payload is invalid");
}

TEST(PlainTexts, WhisperModelMissing) {
  wexo::testing::TempDir home;
  // A folder named like a model file shows that mere existence is not enough. The call also
  // creates the models folder, which the next line needs.
  std::filesystem::create_directories(home.path() / "models" / "folder.bin");
  // The stream is a temporary, so the file is written and closed when this statement ends, before
  // the lookups begin.
  std::ofstream(home.path() / "models" / "ggml-base.bin") << "model";

  // The spaces around the name do not matter to the lookup: it finds ggml-base.bin, and the
  // message function then has nothing to say.
  const auto present = runtime::local_model_path(home.path(), " ggml-base.bin ");
  EXPECT_EQ(whisper_model_missing_message(present, home.path(), " ggml-base.bin "), std::nullopt);

  // The folder named is the models folder under the home folder that was searched.
  const std::string models = (home.path() / "models").string();
  const auto absent = runtime::local_model_path(home.path(), "ggml-large.bin");
  EXPECT_EQ(whisper_model_missing_message(absent, home.path(), "ggml-large.bin"),
            "Whisper model ggml-large.bin is not installed in " + models);

  // A folder is no model file; the name is shown as configured.
  const auto folder = runtime::local_model_path(home.path(), "folder.bin ");
  // The two spaces in the expected text are right: one is the trailing space of the configured
  // name, the other belongs to the sentence.
  EXPECT_EQ(whisper_model_missing_message(folder, home.path(), "folder.bin "),
            "Whisper model folder.bin  is not installed in " + models);

  // A name that climbs out of the folder gets a text about the name itself, not the one about a
  // missing model.
  const auto refused = runtime::local_model_path(home.path(), "../escape");
  EXPECT_EQ(whisper_model_missing_message(refused, home.path(), "../escape"),
            "local model must be a file name inside ~/.wexo/models");
}

}  // namespace mapping_steps_test
}  // namespace wexo::server
