// The Server's small text and JSON value routines.
#include "server/api/text_routines.hpp"

#include <gtest/gtest.h>

#include "common/json/reader.hpp"

namespace wexo::server::api {
namespace text_routines_test {

// Feeds small inputs to the text and JSON helpers and compares the complete results. The push
// functions append to the caller's string, so tests start from a prefix or clear it between cases.
// The collectors return sets, in which duplicates fold together, and the catalog walk keeps its
// place from one call to the next.
TEST(SanitizedChars, CountsCharactersAndBlanksControls) {
  std::string out = "> ";
  push_sanitized_chars(std::string(300, 'a'), 240, out);
  // The limit covers only what is appended: 2 characters of prefix plus 240 make 242.
  EXPECT_EQ(out.size(), 242u);

  out.clear();
  // The limit counts characters, not bytes. Up to and including the accented e there are ten, so
  // "fgh" is cut off, and the two-byte control U+0085 becomes a single space. The literal is split
  // because a letter such as "d" or "e" would continue the hex escape before it.
  push_sanitized_chars(
      "a\tb\nc\x7f"
      "d\xC2\x85"
      "e\xC3\xA9"
      "fgh",
      10, out);
  EXPECT_EQ(out, "a b c d e\xC3\xA9");
  out.clear();
  push_sanitized_chars("x\xFFy", 10, out);
  // A byte that is not valid UTF-8 is replaced by U+FFFD and does not end the text.
  EXPECT_EQ(out, "x\xEF\xBF\xBDy");
}

TEST(JsonStringValues, CollectsStringsOfArraysOnly) {
  const Json values = *json::read_json(R"(["  chat ","chat","   ",5,"",null,"tts"])");
  // Trimming folds the two spellings of "chat" into one and drops the blank strings; the untrimmed
  // collector keeps all of these apart.
  EXPECT_EQ(collect_trimmed_json_string_values(&values), (TextSet{"chat", "tts"}));
  EXPECT_EQ(collect_json_string_values(&values), (TextSet{"  chat ", "chat", "   ", "", "tts"}));
  const Json object = *json::read_json(R"({"a":"b"})");
  EXPECT_TRUE(collect_trimmed_json_string_values(&object).empty());
  // A null pointer counts as having no strings, just like the object above.
  EXPECT_TRUE(collect_json_string_values(nullptr).empty());
}

TEST(ProviderKeys, TakesStringProviderKeysOfCandidateMetadata) {
  struct Candidate {
    Json metadata;
  };
  const std::vector<Candidate> candidates = {{*json::read_json(R"({"providerKey":"openclaw"})")},
                                             {*json::read_json(R"({"providerKey":7})")},
                                             {*json::read_json(R"({})")},
                                             {*json::read_json(R"({"providerKey":"openclaw"})")},
                                             {*json::read_json(R"({"providerKey":"local-whisper"})")}};
  // A key that is not a string or is missing is skipped without an error, and the repeated one
  // appears once.
  EXPECT_EQ(collect_provider_keys(candidates), (TextSet{"openclaw", "local-whisper"}));
}

TEST(AlnumLowercase, KeepsAsciiLettersAndDigits) {
  EXPECT_EQ(collect_alnum_lowercase("X-Api_Key 2"), "xapikey2");
  // Both bytes of the accented letter are dropped, so no broken character remains.
  EXPECT_EQ(collect_alnum_lowercase("caf\xC3\xA9"), "caf");
}

TEST(HexBytes, AppendsTwoLowerCaseDigitsPerByte) {
  std::string out = "cert-";
  const std::uint8_t bytes[] = {0, 10, 255};
  push_hex_bytes(bytes, out);
  // Leading zeros are kept: 0 gives "00" and 10 gives "0a".
  EXPECT_EQ(out, "cert-000aff");
}

TEST(CatalogTools, WalksTheToolsArraysOfTheGroupsInOrder) {
  // Covers groups whose tools are null, missing or an object, and an element that is no group at
  // all. All of these have to be passed over without ending the walk.
  const Json groups =
      *json::read_json(R"([{"tools":[{"id":"a"},{"id":""}]},{"tools":null},{"name":"x"},{"tools":{"id":"no"}},)"
                       R"({"tools":[{"name":"no id"},{"id":"b"}]},"not a group"])");
  std::vector<Json> list(groups.begin(), groups.end());
  CatalogToolWalk walk(list);
  // An empty result means "skip this element". The walk moves on to the next tool, so an empty or
  // missing id does not hide "b".
  auto build = [](const Json& element) -> std::optional<std::string> {
    auto id = element.find("id");
    if (id == element.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
    return id->get<std::string>();
  };
  std::vector<std::string> ids;
  while (auto tool = next_catalog_tool(walk, build)) ids.push_back(*tool);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  // A finished walk stays finished when it is asked again.
  EXPECT_EQ(next_catalog_tool(walk, build), std::nullopt);
}

}  // namespace text_routines_test
}  // namespace wexo::server::api
