// Verifying a replayed candidate's output against the live baseline: the rules of each capability
// kind in their order, the base64 float32 reading, the structured-value schema walk and the cold
// and warm verification of llama-only combinations.
#include "cli/benchmark/output_verification.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/benchmark/cold_warm.hpp"
#include "cli/benchmark/embedding_rows.hpp"
#include "cli/benchmark/structured_value.hpp"
#include "common/json/reader.hpp"
#include "tests/cli/monitor/capture_test_support.hpp"

namespace wexo::benchmark {
namespace output_verification_test {

// Turns a table literal into Json. A bad literal marks the test as failed through a non-fatal
// check and yields a default Json, so the remaining rows still run.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  // EXPECT_TRUE doesn't return from the function, so has_value() must be asked again before
  // value() is taken from the result.
  return value.has_value() ? std::move(value).value() : Json();
}

// Folds a result into one string so that a table needs a single expected column: empty for
// success, the error text otherwise. It is a template because the verifiers return results with
// different value types; the error has to convert to std::string.
template <class R>
std::string failure_of(const R& result) {
  return result.has_value() ? std::string() : result.error();
}

// A chat output whose assistant content is the given JSON value.
std::string chat(std::string_view content) {
  // The content is pasted in as raw JSON, so a string has to bring its own quotes: R"("hello")"
  // becomes a string, while "null" becomes a JSON null.
  return R"({"choices":[{"message":{"role":"assistant","content":)" + std::string(content) + "}}]}";
}
// Same raw-JSON content as chat(), plus one complete tool call. Pairing it with a plain chat()
// candidate isolates the rule on lost tool calls.
std::string chat_with_tools(std::string_view content) {
  return R"({"choices":[{"message":{"content":)" + std::string(content) +
         R"(,"tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":"{}"}}]}}]})";
}
// Takes the rows as raw JSON joined by commas; an empty argument gives an empty data array, which
// is the "no usable vector" case.
std::string embedding(std::string_view rows) { return R"({"data":[)" + std::string(rows) + "]}"; }

// Rows compare the exact message, so they pin which rule reports a failure as well as the fact
// that one does. Changing the order of checks or the wording in the verifier shows up here.
TEST(OutputVerification, EachKindAppliesItsRulesInOrder) {
  // The adjacent raw literals join into one request. Only name is required; count, level and items
  // are checked when present, and a property the schema doesn't list, such as extra with 2.5,
  // passes.
  const std::string schema_request =
      R"({"response_format":{"type":"json_schema","json_schema":{"schema":{"type":"object","required":["name"],)"
      R"("properties":{"name":{"type":"string"},"count":{"type":"integer"},"level":{"enum":[1]},)"
      R"("items":{"type":"array","items":{"type":"integer"}}}}}}})";
  // A row holding a one-dimensional vector. Joined to itself with a comma it makes the two rows
  // that a request with two inputs expects.
  const std::string one_float = R"({"embedding":[0.5]})";
  struct Case {
    const char* kind;
    // The request matters as much as the two outputs: it carries the response format, the
    // embedding inputs and the encoding that the candidate is held to.
    std::string request, baseline, candidate;
    std::string failure;  // empty: passes
  };
  // The baseline decides how strict a rule is: a blank candidate fails against "hello", yet null
  // against null passes. For embeddings, the input [1,2,3] counts as one input and ["a","b"] as
  // two, so a single row fails only the second. The encoding name is case-sensitive: "float"
  // refuses a base64 row, while "Float" puts no limit on it.
  const Case cases[] = {
      // chat: text, tool calls, structured value
      {"chat", "{}", chat(R"("hello")"), chat(R"("  ")"),
       "chat output is missing assistant text required by the successful baseline"},
      {"chat", "{}", chat("null"), chat("null"), ""},
      {"chat", "{}", chat(R"("")"), R"({"choices":[{"message":{}}]})",
       "chat output has no compatible assistant content or tool calls"},
      {"chat", "{}", chat("null"), R"({"structured":{"a":1}})", ""},
      {"chat", "{}", chat_with_tools(R"("")"), chat(R"("I would call f")"),
       "chat output is missing tool calls required by the successful baseline"},
      {"chat", "{}", chat_with_tools("null"), chat_with_tools("null"), ""},
      {"chat", "{}", R"({"structured":{},"text":"x"})", chat(R"("x")"),
       "chat output is missing the requested structured value"},
      {"chat", R"({"text":[{"text":"a"},{"text":{"value":"b"}}]})", chat(R"("ab")"),
       R"({"text":[{"text":"a"},{"text":{"value":"b"}},7]})", ""},
      // chat: requested JSON format
      {"chat", R"({"response_format":{"type":"json_object"}})", chat("null"), chat(R"("[]")"), ""},
      {"chat", R"({"responseFormat":{"type":"json_object"}})", chat("null"), chat(R"("5")"), ""},
      {"chat", R"({"response_format":{"type":"json_object"}})", chat("null"), chat(R"("")"),
       "chat output does not satisfy the requested JSON response format"},
      {"chat", R"({"response_format":{"type":"text"}})", chat("null"), chat(R"("")"), ""},
      {"chat", R"({"response_format":{"type":"json_schema","jsonSchema":{"schema":{"type":"integer"}}}})", chat("null"),
       chat(R"("2.0")"), "chat structured output has the wrong type at $"},
      {"chat", R"({"response_format":{"type":"json_schema","schema":{"type":"integer"}}})", chat("null"),
       chat(R"("-2")"), ""},
      {"chat", schema_request, chat("null"), chat(R"("{\"count\":2}")"),
       "chat structured output is missing required field $.name"},
      {"chat", schema_request, chat("null"), chat(R"("{\"name\":null}")"),
       "chat structured output has the wrong type at $.name"},
      {"chat", schema_request, chat("null"), R"({"structured":{"name":"n","level":1.0}})",
       "chat structured output violates enum at $.level"},
      {"chat", schema_request, chat("null"), R"({"structured":{"name":"n","level":1,"items":[1,2,2.5]}})",
       "chat structured output has the wrong type at $.items[2]"},
      {"chat", schema_request, chat("null"), R"({"structured":{"name":"n","count":2,"extra":2.5}})", ""},
      // transcription
      {"transcription", "{}", R"({"text":"hi"})", R"({"text":5})",
       "transcription output text is missing or is not a string"},
      {"transcription", "{}", R"({"text":"hi"})", R"({"text":" "})",
       "transcription output is empty but the successful baseline contains speech"},
      {"transcription", "{}", R"({"text":7})", R"({"text":""})", ""},
      // embedding: rows, encodings, dimensions
      {"embedding", R"({"input":[1,2,3]})", embedding(one_float), embedding(one_float), ""},
      {"embedding", R"({"input":["a","b"]})", embedding(one_float + "," + one_float), embedding(one_float),
       "embedding output returned 1 rows for 2 inputs"},
      {"embedding", R"({"input":"a","encoding_format":"float"})", embedding(one_float),
       embedding(R"({"embedding":"AAAAAA=="})"), "embedding row 0 is not a float array"},
      {"embedding", R"({"input":"a","encoding_format":"Float"})", embedding(one_float),
       embedding(R"({"embedding":"AAAAAA=="})"), ""},
      {"embedding", R"({"input":"a","encodingFormat":"base64"})", embedding(one_float), embedding(one_float),
       "embedding row 0 is not base64 encoded"},
      {"embedding", R"({"input":"a"})", embedding(one_float), embedding(R"({"embedding":"AAA="})"),
       "embedding row 0 does not contain whole float32 values"},
      {"embedding", R"({"input":"a"})", embedding(one_float), embedding(R"({"embedding":"AA=A"})"),
       "embedding row 0 has invalid base64 padding"},
      {"embedding", R"({"input":"a"})", embedding(one_float), embedding(R"({"embedding":[0.5,1]})"),
       "embedding dimension changed from 1 to 2"},
      {"embedding", "{}", embedding(""), embedding(""), "embedding output has no usable vector"},
      {"embedding", R"({"input":"a"})", R"({"data":{}})", embedding(one_float), "embedding output has no data rows"},
      // every other kind: the top-level type
      {"speech", "{}", R"({"a":1})", R"({"b":[]})", ""},
      {"speech", "{}", "1", "2.5", ""},
      {"speech", "{}", R"({"a":1})", "[]", "candidate output changed the top-level JSON type"},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the kind and the three documents are printed to identify a
    // failing one.
    EXPECT_EQ(failure_of(verify_candidate_output(c.kind, parse(c.request), parse(c.baseline), parse(c.candidate))),
              c.failure)
        << c.kind << " " << c.request << " " << c.baseline << " " << c.candidate;
  }
}

TEST(OutputVerification, ChatTextComesFromContentOrTextAndAbsentDiffersFromEmpty) {
  struct Case {
    std::string output;
    // nullopt means the output has no readable content, which differs from an empty answer: null
    // content gives "", while the number 3 gives nullopt.
    std::optional<std::string> text;
  };
  // Content parts are joined in order with no separator, and parts without usable text are
  // skipped: "x", an image, a numeric text and "y" give "xy". Choices may also be an object keyed
  // by "0".
  const Case cases[] = {
      {chat(R"([{"text":"a"},{"text":{"value":"b"}}])"), "ab"},
      {chat(R"(["x",{"type":"image"},{"text":5},"y"])"), "xy"},
      {chat("null"), ""},
      {chat("3"), std::nullopt},
      {R"({"text":"plain"})", "plain"},
      {R"({"choices":[]})", std::nullopt},
      {R"({"choices":{"0":{"message":{"content":"keyed"}}}})", "keyed"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_output_text(parse(c.output)), c.text) << c.output;
}

TEST(OutputVerification, EmbeddingRowsAndBase64Float32) {
  // An input array settles the count by itself: an empty one expects 0 rows although the second
  // document holds two.
  EXPECT_EQ(expected_embedding_rows(parse(R"({"input":[]})"), parse(embedding("{},{}"))), 0u);
  // An input that is neither a string nor an array says nothing about the count, so the rows of
  // the second document are counted, here 2. With no data there either, the next check falls back
  // to 1.
  EXPECT_EQ(expected_embedding_rows(parse(R"({"input":5})"), parse(embedding("{},{}"))), 2u);
  EXPECT_EQ(expected_embedding_rows(parse("{}"), parse("{}")), 1u);
  // The snake-case key wins by being present: its value 5 is not a string, and the valid
  // camel-case key is not consulted instead.
  EXPECT_EQ(requested_embedding_encoding(parse(R"({"encoding_format":5,"encodingFormat":"float"})")), std::nullopt);

  struct Case {
    std::string row;
    std::string failure;  // empty: one vector of `dimension`
    // Compared only when parsing succeeds, so failure rows leave it at 0.
    std::size_t dimension = 0;
  };
  // Base64 lengths decide the dimension: 8 characters with two pads carry 4 bytes, one float32; 12
  // with one pad carry 8 bytes, two. Lengths 5, 3 and 0 are refused before any decoding matters,
  // padding may stand only at the end, and neither '-' nor a space is accepted.
  const Case cases[] = {
      {R"({"embedding":"AAAAAA=="})", "", 1},
      {R"({"embedding":"AAAAAAAAAAA="})", "", 2},
      {R"({"embedding":"AAAAAB=="})", "", 1},  // unused bits are not looked at
      {R"({"embedding":"AAAAA"})", "embedding row 0 has invalid base64 float32 data"},
      {R"({"embedding":"AAA"})", "embedding row 0 has invalid base64 float32 data"},
      {R"({"embedding":""})", "embedding row 0 has invalid base64 float32 data"},
      {R"({"embedding":"A==="})", "embedding row 0 has invalid base64 padding"},
      {R"({"embedding":"AA==AAAA"})", "embedding row 0 has invalid base64 padding"},
      {R"({"embedding":"AAA-AAAA"})", "embedding row 0 has invalid base64 characters"},
      {R"({"embedding":"AAAA AAA"})", "embedding row 0 has invalid base64 characters"},
      {R"({"embedding":"AACAfw=="})", "embedding row 0 contains a non-finite float32 value"},
      {R"({"embedding":[]})", "embedding row 0 has an invalid float vector"},
      {R"({"embedding":[1,"2"]})", "embedding row 0 has an invalid float vector"},
      {R"({"embedding":{}})", "embedding row 0 has an invalid vector type"},
      {R"({"vector":[1]})", "embedding row 0 has no vector"},
  };
  for (const Case& c : cases) {
    // One row is expected and no encoding is requested, so float arrays and base64 strings are
    // both admitted and only the row's own content can fail.
    auto dimension = parse_embedding_rows(parse(embedding(c.row)), 1, std::nullopt);
    EXPECT_EQ(failure_of(dimension), c.failure) << c.row;
    // A failed result has no value to dereference, so the dimension is read only on success.
    if (dimension) {
      EXPECT_EQ(*dimension, c.dimension) << c.row;
    }
  }
  // The first row fixes the dimension at 2 and the base64 row brings 1. Mixing the two forms is
  // accepted when no encoding is requested; only the dimension is refused, with a zero-based row
  // index.
  EXPECT_EQ(failure_of(parse_embedding_rows(parse(embedding(R"({"embedding":[1,2]},{"embedding":"AAAAAA=="})")), 2,
                                            std::nullopt)),
            "embedding row 1 changed dimension from 2 to 1");
}

TEST(OutputVerification, StructuredValueSchemaWalk) {
  // Holds two entries the walk passes over: the non-string 3 in required, and the type list on a,
  // which lets the number 1 through. z is typed but not required, so it is checked only when
  // present.
  const Json schema = parse(R"({"type":"object","required":["a",3,"b"],"properties":{"a":{"type":["string","null"]},)"
                            R"("b":{"type":"array","items":{"type":"object","required":["c"]}},"z":{"type":"null"}}})");
  struct Case {
    std::string value;
    std::string failure;
  };
  // The path grows with the walk: for the third row it goes from $ to b, then to element 1, where
  // c is absent, giving $.b[1].c.
  const Case cases[] = {
      {R"({"a":1,"b":[]})", ""},
      {R"({"b":[]})", "chat structured output is missing required field $.a"},
      {R"({"a":1,"b":[{"c":1},{"d":1}]})", "chat structured output is missing required field $.b[1].c"},
      {R"({"a":1,"b":{}})", "chat structured output has the wrong type at $.b"},
      {R"({"a":1,"b":[],"z":0})", "chat structured output has the wrong type at $.z"},
      {"[]", "chat structured output has the wrong type at $"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(validate_structured_value(schema, parse(c.value), "$")), c.failure) << c.value;
  }
  struct Typed {
    // Json rather than a string, so that a row can also hold a list of types.
    Json type;
    const char* admitted;
    const char* refused;
  };
  // An integer is judged by how the number is written, not by its value: 2 passes, 2.0 and 1e0 do
  // not. A type that isn't a known lower-case name, or is a list, restricts nothing, so 2.5 passes
  // under "Integer" and under ["integer"].
  const Typed types[] = {
      {"object", "{}", "[]"},
      {"array", "[]", "{}"},
      {"string", R"("s")", "1"},
      {"number", "1.5", R"("1")"},
      {"number", "-2", "null"},
      {"integer", "2", "2.0"},
      {"integer", "-2", "1e0"},
      {"boolean", "false", "0"},
      {"null", "null", "false"},
      {"Integer", "2.5", ""},
      {Json::array({"integer"}), "2.5", ""},
  };
  for (const Typed& t : types) {
    const Json typed = Json{{"type", t.type}};
    EXPECT_TRUE(validate_structured_value(typed, parse(t.admitted), "$").has_value()) << t.type.dump() << t.admitted;
    // Rows for unrestricted types leave refused empty, as there is no value they would turn down.
    if (*t.refused) {
      EXPECT_EQ(failure_of(validate_structured_value(typed, parse(t.refused), "$")),
                "chat structured output has the wrong type at $")
          << t.type.dump() << t.refused;
    }
  }
}

TEST(ColdWarm, OnlyLlamaCombinationsAreVerifiedAndTheFirstRunMustLoad) {
  cli::CorpusProviders providers;
  providers["llama-a"].provider_type = "llama";
  providers["llama-b"].provider_type = "llama";
  providers["whisper"].provider_type = "local-whisper";
  // The subscript alone inserts a default entry, so this provider is known but was given no type;
  // "missing", used below, is never inserted at all.
  providers["untyped"];
  const auto combination = [](gateway::RouteMap routes) {
    return optimization::RouteRecommendation{"c", "c", "rule", std::move(routes)};
  };
  EXPECT_TRUE(combination_requires_cold_warm(combination({{"1", "llama-a"}, {"2", "llama-b"}}), providers));
  // One route outside llama is enough to exempt the whole combination, whether its provider has
  // another type, no type set or no entry.
  for (const char* other : {"whisper", "untyped", "missing"}) {
    EXPECT_FALSE(combination_requires_cold_warm(combination({{"1", "llama-a"}, {"2", other}}), providers)) << other;
  }

  // Plain arrays, because the cases view them through std::span<const bool>, which
  // std::vector<bool> can't supply. The spans don't own the values, so the arrays must outlive the
  // table. A true entry is a repeat run that loaded a model again.
  const bool resident_runs[] = {false, false, false}, reloaded_runs[] = {false, true, false};
  struct Case {
    bool applies, first_loaded;
    std::span<const bool> repeats;
    ColdWarmVerdict verdict;
  };
  // Both flags are set only when the whole check succeeds; the warm failure leaves them at their
  // defaults even though its first run did load. When the check doesn't apply, the verdict stays
  // at its default whatever the runs observed.
  const Case cases[] = {
      {true, true, resident_runs, {std::nullopt, true, true}},
      {true, false, resident_runs, {"cold verification failed: the first run did not observe a model load"}},
      {true, true, reloaded_runs, {"warm verification failed: a repeat run reloaded a model"}},
      {false, false, reloaded_runs, {}},
      {false, true, resident_runs, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_cold_warm(c.applies, c.first_loaded, c.repeats), c.verdict) << c.applies << c.first_loaded;
  }
}

}  // namespace output_verification_test
}  // namespace wexo::benchmark
