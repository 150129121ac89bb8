// The JSON forms the mobile runtime exchanges with its host and keeps in its store.
#include "runtime/bridge_forms.hpp"
#include "runtime/invocation_json.hpp"
#include "runtime/persistence.hpp"
#include "runtime/portable_snapshot.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::runtime {
namespace bridge_forms_test {

// Decodes straight from text and returns the message alone, without the path to the faulty member.
// An unexpected success gives an empty string, so the caller's comparison fails as well and
// error() is not called on a value.
template <class T>
std::string read_error(std::string_view text) {
  auto read = json::decode_record<T>(text);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message;
}

// Takes the other route: the text is first parsed into a Json tree and the record is decoded from
// that. The text must itself be valid JSON, since the parse result is unwrapped unchecked; syntax
// errors belong in read_error.
template <class T>
std::string value_error(std::string_view text) {
  auto read = json::decode_record_from_value<T>(json::read_json(text).value());
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message;
}

// The parameter is a plain Json value, while InvocationData::Json is the alternative that wraps
// it, as opposed to Binary.
InvocationData json_data(Json value) { return InvocationData::Json{std::move(value)}; }

TEST(PortableForms, AnInvocationInputTakesItsDefaults) {
  // The three texts must give the same input: an object, an array read by position that stops
  // after the first field, and an object with an extra nested member that has to be skipped whole.
  for (std::string_view text : {R"({"endpoint":"e"})", R"(["e"])", R"({"extra":[1,{"x":2}],"endpoint":"e"})"}) {
    auto input = json::decode_record<InvocationInput>(text);
    ASSERT_TRUE(input.has_value()) << text << ": " << input.error().text();
    EXPECT_EQ(input->endpoint, "e");
    EXPECT_EQ(input->session_id, "default");
    EXPECT_EQ(input->data, json_data(Json(nullptr)));
    EXPECT_TRUE(input->metadata.is_null()) << text;
  }
  // Sets all four fields, so none of the defaults can hide a field that was not read.
  auto full = json::decode_record_from_value<InvocationInput>(
      json::read_json(R"({"endpoint":"e","sessionId":"s","data":{"format":"json","value":"hi"},"metadata":{"k":1}})")
          .value());
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->session_id, "s");
  EXPECT_EQ(full->data, json_data(Json("hi")));
  EXPECT_EQ(json::write_json(full->metadata), R"({"k":1})");
  // An array needs at least the first element, since only the endpoint has no default. An empty
  // array is reported by its length, an empty object by the name of the missing field.
  EXPECT_EQ(value_error<InvocationInput>("[]"), "invalid length 0, expected struct InvocationInput with 4 elements");
  EXPECT_EQ(value_error<InvocationInput>("{}"), "missing field `endpoint`");
}

TEST(PortableForms, InvocationDataIsAnAdjacentlyTaggedEnum) {
  struct Case {
    std::string_view text;
    InvocationData expected;
  };
  // Both kinds appear with the value ahead of the format too, where the content has to be held
  // until the tag says how to read it. In the array form the tag comes first. The nested objects
  // list b before a and still equal the expected value, so member order does not count.
  const Case cases[] = {
      {R"({"format":"json","value":{"b":1,"a":[true]}})", json_data(json::read_json(R"({"a":[true],"b":1})").value())},
      {R"({"value":{"b":1,"a":[true]},"format":"json"})", json_data(json::read_json(R"({"a":[true],"b":1})").value())},
      {R"({"format":"json","value":null,"other":3})", json_data(Json(nullptr))},
      {R"({"format":"binary","value":[0,255]})", InvocationData::Binary{Bytes{0x00, 0xFF}}},
      {R"({"value":[0,255],"format":"binary"})", InvocationData::Binary{Bytes{0x00, 0xFF}}},
      {R"(["binary",[7]])", InvocationData::Binary{Bytes{7}}},
  };
  // Runs each text through both routes, as direct decoding and decoding from a tree must agree.
  for (const Case& c : cases) {
    auto from_text = json::decode_record<InvocationData>(c.text);
    ASSERT_TRUE(from_text.has_value()) << c.text << ": " << from_text.error().text();
    EXPECT_EQ(*from_text, c.expected) << c.text;
    auto from_value = json::decode_record_from_value<InvocationData>(json::read_json(c.text).value());
    ASSERT_TRUE(from_value.has_value()) << c.text << ": " << from_value.error().text();
    EXPECT_EQ(*from_value, c.expected) << c.text;
  }
}

TEST(PortableForms, InvocationDataRefusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // 256 is one more than a byte holds, and it is refused with the same message whichever member
  // comes first. Bytes are accepted as a sequence of integers, not as a string, and the format
  // name is case-sensitive. Unknown members are skipped, but a repeated format is an error.
  const Case cases[] = {
      {R"({"format":"binary","value":[0,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"value":[0,256],"format":"binary"})", "invalid value: integer `256`, expected u8"},
      {R"({"format":"binary","value":"AP8="})", "invalid type: string \"AP8=\", expected a sequence"},
      {R"({"format":"JSON","value":1})", "unknown variant `JSON`, expected `json` or `binary`"},
      {R"({"format":"json"})", "missing field `value`"},
      {R"({"value":1})", "missing field `format`"},
      {R"({"format":"json","value":1,"format":"json"})", "duplicate field `format`"},
      {R"("json")", "invalid type: string \"json\", expected adjacently tagged enum InvocationData"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<InvocationData>(c.text), c.message) << c.text;
  // Decoded directly because read_error drops the path. The index counts from zero, so the third
  // byte, -1, is reported at value[2].
  auto bad_byte = json::decode_record<InvocationData>(R"({"format":"binary","value":[1,2,-1]})");
  ASSERT_FALSE(bad_byte.has_value());
  EXPECT_EQ(bad_byte.error().path, "value[2]");
}

TEST(PortableForms, BytesAreWrittenAsIntegers) {
  const InvocationData bytes = InvocationData::Binary{Bytes{0x00, 0xFF}};
  // Writing directly and writing through a tree must give the same text. 0 and 255 are the two
  // ends of the byte range.
  EXPECT_EQ(json::encode_record(bytes), R"({"format":"binary","value":[0,255]})");
  EXPECT_EQ(json::write_json(json::to_value(bytes)), R"({"format":"binary","value":[0,255]})");
  EXPECT_EQ(json::encode_record(json_data(Json("x"))), R"({"format":"json","value":"x"})");
}

TEST(PortableForms, BridgeParamsRefuseOtherMembersWhileInputsSkipThem) {
  EXPECT_EQ(value_error<RuntimeBridgeHelloParams>(R"({"protocol":"wexo.runtime-bridge/1","extra":1})"),
            "unknown field `extra`, expected `protocol`");
  // The bridge parameters are strict, so a misspelt or surplus member is an error here, while an
  // invocation input ignores it.
  EXPECT_EQ(value_error<RuntimeBridgeCancelParams>(R"({"handle":"invocation-1","x":0})"),
            "unknown field `x`, expected `handle`");
  // Strictness about names does not rule out the array form. The value "p" also decodes, so
  // comparing the protocol with the supported one is not part of decoding.
  auto hello = json::decode_record_from_value<RuntimeBridgeHelloParams>(json::read_json(R"(["p"])").value());
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->protocol, "p");
  EXPECT_TRUE(json::decode_record_from_value<InvocationInput>(json::read_json(R"({"endpoint":"e","x":0})").value()));
}

TEST(PortableForms, SessionSnapshots) {
  auto snapshot = json::decode_record<RuntimeSnapshot>(R"({"revision":3,"other":"x"})");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text();
  // A missing state becomes null, while a missing revision is an error, as the next check shows.
  EXPECT_EQ(*snapshot, (RuntimeSnapshot{3, Json(nullptr)}));
  EXPECT_EQ(read_error<RuntimeSnapshot>(R"({"state":{}})"), "missing field `revision`");
  EXPECT_EQ(read_error<RuntimeSnapshot>(R"({"revision":-1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_error<RuntimeSnapshot>("[]"), "invalid length 0, expected struct RuntimeSnapshot with 2 elements");
}

TEST(PortableForms, PortableProjectSnapshotVersions) {
  // The session key "s" occurs twice. Repeated keys in this map are allowed, unlike repeated
  // struct fields.
  auto two = json::decode_record<PortableProjectSnapshot>(
      R"({"version":2,"projectId":"p","sessions":{"s":{"revision":1,"state":{}},"s":{"revision":2}}})");
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(two->version, 2u);
  ASSERT_EQ(two->sessions.size(), 1u);
  // The state is null and not {}, so the second entry replaced the first completely; the state
  // given only in the first is lost.
  EXPECT_EQ(two->sessions.at("s"), (RuntimeSnapshot{2, Json(nullptr)})) << "the last entry wins";
  EXPECT_EQ(read_error<PortableProjectSnapshot>(R"({"version":-1,"projectId":"p","sessions":{}})"),
            "invalid value: integer `-1`, expected u32");
  // 4294967296 is 2^32, one past the largest u32. The value just below it decodes further down, so
  // decoding limits the version by its type and not to known versions.
  EXPECT_EQ(read_error<PortableProjectSnapshot>(R"({"version":4294967296,"projectId":"p","sessions":{}})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_TRUE(json::decode_record<PortableProjectSnapshot>(R"({"version":4294967295,"projectId":"p","sessions":{}})"));

  // The state is built with b before a and written with a first, whereas the record's own members
  // keep their declared order, with version ahead of projectId.
  PortableProjectSnapshot written{1, "p", {{"s1", RuntimeSnapshot{1, Json::object({{"b", 1}, {"a", 2}})}}}};
  EXPECT_EQ(json::encode_record(written),
            R"({"version":1,"projectId":"p","sessions":{"s1":{"revision":1,"state":{"a":2,"b":1}}}})");
}

TEST(PortableForms, LocalProviderBindings) {
  // Anything but whitespace after the closing brace is an error; spaces, tabs and line ends pass.
  auto trailing = json::decode_record<LocalProviderBinding>(R"({"providerId":"p"} x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message, "trailing characters");
  EXPECT_TRUE(json::decode_record<LocalProviderBinding>("{\"providerId\":\"p\"} \t\r\n"));

  auto binding = json::decode_record<LocalProviderBinding>(R"({"providerId":"p","configuration":{"b":1,"a":2}})");
  ASSERT_TRUE(binding.has_value());
  // Only the keys inside the configuration are sorted. providerId stays in front of configuration,
  // because direct encoding follows the declared order.
  EXPECT_EQ(json::encode_record(*binding), R"({"providerId":"p","configuration":{"a":2,"b":1}})");
  auto bare = json::decode_record<LocalProviderBinding>(R"({"providerId":"p"})");
  ASSERT_TRUE(bare.has_value());
  // An absent configuration is written out as an explicit null, so reading and writing again does
  // not reproduce the shorter text.
  EXPECT_EQ(json::encode_record(*bare), R"({"providerId":"p","configuration":null})");
  EXPECT_EQ(read_error<LocalProviderBinding>(R"({"providerId":"p","x":1})"),
            "unknown field `x`, expected `providerId` or `configuration`");
}

// The expected part of the message depends on the form: records are called a struct,
// InvocationData an adjacently tagged enum. Changing a type's name would change these texts.
TEST(PortableForms, AWrongWholeTypeNamesTheForm) {
  EXPECT_EQ(read_error<InvocationInput>("5"), "invalid type: integer `5`, expected struct InvocationInput");
  EXPECT_EQ(value_error<InvocationInput>("true"), "invalid type: boolean `true`, expected struct InvocationInput");
  EXPECT_EQ(read_error<InvocationData>("5"),
            "invalid type: integer `5`, expected adjacently tagged enum InvocationData");
  EXPECT_EQ(value_error<InvocationData>("null"), "invalid type: null, expected adjacently tagged enum InvocationData");
  EXPECT_EQ(value_error<RuntimeBridgeHelloParams>("1"),
            "invalid type: integer `1`, expected struct RuntimeBridgeHelloParams");
  EXPECT_EQ(value_error<RuntimeBridgeCancelParams>("1"),
            "invalid type: integer `1`, expected struct RuntimeBridgeCancelParams");
  EXPECT_EQ(read_error<RuntimeSnapshot>("1"), "invalid type: integer `1`, expected struct RuntimeSnapshot");
  EXPECT_EQ(read_error<PortableProjectSnapshot>("1"),
            "invalid type: integer `1`, expected struct PortableProjectSnapshot");
  EXPECT_EQ(read_error<LocalProviderBinding>("1"), "invalid type: integer `1`, expected struct LocalProviderBinding");
}

TEST(PortableForms, NestingIsLimited) {
  // The enclosing object counts as a level: 1 + 127 arrays make 128, which is refused, while 1 +
  // 126 make 127, which still fits.
  const std::string deep =
      R"({"providerId":"p","configuration":)" + std::string(127, '[') + std::string(127, ']') + "}";
  auto refused = json::decode_record<LocalProviderBinding>(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  const std::string fits =
      R"({"providerId":"p","configuration":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(json::decode_record<LocalProviderBinding>(fits));
}

// Fills the output by position. The neighbouring strings all differ, so two swapped fields would
// show in the written text, and the metadata lists z before m to make sorting visible.
InvocationOutput sample_output() {
  return InvocationOutput{"invocation-1",
                          "p",
                          "e",
                          "s",
                          "a",
                          "prov",
                          "chat",
                          InvocationData::Binary{Bytes{1}},
                          Json::object({{"z", 1}, {"m", 2}}),
                          RuntimeSnapshot{1, Json::object()},
                          {InvocationTraceSpan{"provider.invoke", "completed", Json::object(), 5}}};
}

TEST(PortableForms, PayloadsComeOutInByteOrderOfTheirNames) {
  // Going through a tree sorts the members by name at each level, so "m" comes before "z" and
  // "attributes" before "durationMs".
  const std::string output = json::write_json(json::to_value(sample_output()));
  EXPECT_EQ(output, R"({"agent":"a","capability":"chat","data":{"format":"binary","value":[1]},"endpoint":"e",)"
                    R"("invocationId":"invocation-1","metadata":{"m":2,"z":1},"projectId":"p","provider":"prov",)"
                    R"("sessionId":"s","snapshot":{"revision":1,"state":{}},)"
                    R"("trace":[{"attributes":{},"durationMs":5,"name":"provider.invoke","status":"completed"}]})");
  // Direct encoding does not sort, so the texts match only while the fields are declared in name
  // order; a new field has to be placed accordingly.
  EXPECT_EQ(json::encode_record(sample_output()), output) << "the declared order is the byte order";

  // The two empty optionals are the event's data and error. They are left out of the text
  // entirely, not written as null.
  RuntimeBridgeEventPayload payload{InvocationEvent{std::nullopt, std::nullopt, InvocationEventKind::completed, 7},
                                    "invocation-1", sample_output()};
  const std::string event = json::write_json(json::to_value(payload));
  // rfind with position 0 can only match at the start, so this is a prefix check; the rest of the
  // output is covered above.
  EXPECT_EQ(
      event.rfind(R"({"event":{"kind":"completed","sequence":7},"handle":"invocation-1","output":{"agent":"a",)", 0),
      0u)
      << event;
  // With the output reset, the member disappears from the payload, and the expected text ends
  // after the handle.
  payload.output.reset();
  // Now both optionals are set, so the event shows its four members in name order, with the kind
  // written as outputDelta.
  payload.event = InvocationEvent{json_data(Json("Hi")), std::string("boom"), InvocationEventKind::output_delta, 2};
  EXPECT_EQ(json::write_json(json::to_value(payload)),
            R"({"event":{"data":{"format":"json","value":"Hi"},"error":"boom","kind":"outputDelta","sequence":2},)"
            R"("handle":"invocation-1"})");
  EXPECT_EQ(json::write_json(json::to_value(RuntimeBridgeHelloResult{"p", std::string(RUNTIME_BRIDGE_PROTOCOL)})),
            R"({"projectId":"p","protocol":"wexo.runtime-bridge/1"})");
  EXPECT_EQ(json::write_json(json::to_value(RuntimeBridgeHandleResult{"invocation-3"})),
            R"({"handle":"invocation-3"})");
}

}  // namespace bridge_forms_test
}  // namespace wexo::runtime
