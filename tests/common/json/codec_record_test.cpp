// Records read from text and from parsed values: presence, aliases, the array form, messages.
#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "tests/common/json/json_test_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::json {
namespace {

using namespace testing;

const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Decodes text that must be refused and hands back the error. If decoding succeeds after all, that
// is recorded as a failure and a default error is returned, so the caller's comparison can still
// run.
template <class T>
JsonError text_error(std::string_view text) {
  auto r = decode_record<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? JsonError{} : r.error();
}

// Parses the text to a Json value first and decodes the record from that, so the text has to be
// valid JSON and the fault has to lie in the record. The value is decoded twice, once kept and
// once as a temporary that may be consumed; both must fail with the same detail.
template <class T>
JsonError value_error(std::string_view text) {
  auto value = read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto r = decode_record_from_value<T>(*value);
  EXPECT_FALSE(r.has_value()) << text;
  // Taking a copy of the value apart fails alike.
  auto taken = decode_record_from_value<T>(Json(*value));
  EXPECT_FALSE(taken.has_value()) << text;
  if (!r && !taken) {
    EXPECT_EQ(taken.error().detail(), r.error().detail()) << text;
  }
  return r ? JsonError{} : r.error();
}

// The counterpart for input that must be accepted: it decodes from a kept value and from a
// temporary. The two records are compared through their encoded text, so T needs no equality
// operator. On failure the caller gets a default T and carries on.
template <class T>
T from_value(std::string_view text) {
  const Json value = read_json(text).value();
  auto kept = decode_record_from_value<T>(value);
  auto r = decode_record_from_value<T>(Json(value));  // takes the copy apart
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().detail());
  EXPECT_TRUE(kept.has_value()) << text;
  if (r && kept) {
    EXPECT_EQ(encode_record(*r), encode_record(*kept)) << text;
  }
  return r ? *r : T{};
}

// Works for one-line input only, since the line number is fixed at 1.
std::string column_message(std::string_view message, std::size_t column) {
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

TEST(JsonCodecRecord, SmallestSessionReadsWithEveryOptionalNone) {
  auto session = decode_record<StoredGatewaySession>(R"({"version":2,"createdAtUnix":5})");
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->version, 2u);
  EXPECT_EQ(session->createdAtUnix, 5u);
  // An optional field that is absent reads as none, and encoding leaves it out again, so the text
  // below comes back unchanged. The explicit null that follows is read as none too.
  EXPECT_FALSE(session->identity || session->gatewayId || session->deviceToken || session->tokenGeneration ||
               session->tokenExpiresAt || session->resumeSessionId || session->pendingAppId || session->guestApp ||
               session->pairing);
  EXPECT_EQ(encode_record(*session), R"({"version":2,"createdAtUnix":5})");

  auto with_nulls = decode_record<StoredGatewaySession>(R"({"identity":null,"version":2,"createdAtUnix":5})");
  ASSERT_TRUE(with_nulls.has_value());
  EXPECT_FALSE(with_nulls->identity.has_value());
}

TEST(JsonCodecRecord, ArrayForm) {
  // In the array form the position stands for the name: createdAtUnix is the ninth field, so the 5
  // at index 8 lands there. The two fields after it may be left off the end.
  const std::string nine = "[2,null,null,null,null,null,null,null,5]";
  auto session = decode_record<StoredGatewaySession>(nine);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->createdAtUnix, 5u);
  EXPECT_EQ(from_value<StoredGatewaySession>(nine).version, 2u);

  // One element fewer loses the required createdAtUnix. Reading from text adds a position, the
  // column of the closing bracket, which is the size of the text.
  const std::string eight = "[2,null,null,null,null,null,null,null]";
  EXPECT_EQ(value_error<StoredGatewaySession>(eight).message,
            "invalid length 8, expected struct StoredGatewaySession with 11 elements");
  EXPECT_EQ(text_error<StoredGatewaySession>(eight).text(),
            column_message("invalid length 8, expected struct StoredGatewaySession with 11 elements", eight.size()));

  // The record has 11 fields. A parsed array knows its full length and reports 12, whereas the
  // text reader takes 11 elements and then meets the 7 where the array should close. That 7 is the
  // last character but one, hence size() - 1.
  const std::string twelve = "[2,null,null,null,null,null,null,null,5,null,null,7]";
  EXPECT_EQ(value_error<StoredGatewaySession>(twelve).message, "invalid length 12, expected fewer elements in array");
  auto trailing = text_error<StoredGatewaySession>(twelve);
  EXPECT_EQ(trailing.text(), column_message("trailing characters", twelve.size() - 1));
  // Surplus elements in text count as a syntax error, unlike the array that is too short further
  // down, whose kind is data.
  EXPECT_TRUE(trailing.is_syntax());
  // Column 51 is the closing bracket, right after the comma that leads to no element.
  EXPECT_EQ(text_error<StoredGatewaySession>("[2,null,null,null,null,null,null,null,5,null,null,]").text(),
            column_message("trailing comma", 51));

  // Six elements are given, yet the expected length is 7, so the number in this message is not
  // simply a count of the elements present. Changing it to 6 would break the check.
  const std::string six = R"([")" + kUuid + R"(","dep",")" + kUuid + R"(","app","slug","name"])";
  auto six_error = text_error<RuntimeDeploymentConfiguration>(six);
  EXPECT_EQ(
      six_error.text(),
      column_message("invalid length 7, expected struct RuntimeDeploymentConfiguration with 11 elements", six.size()));
  EXPECT_EQ(six_error.kind, JsonErrorKind::data);

  // An optional field without a default still needs its element; one with .trailing() does not.
  const std::string ten =
      R"([")" + kUuid + R"(","dep",")" + kUuid + R"(","app","slug","name",true,false,[],[false,"off",true]])";
  EXPECT_EQ(value_error<RuntimeDeploymentConfiguration>(ten).message,
            "invalid length 10, expected struct RuntimeDeploymentConfiguration with 11 elements");
  // Swaps the closing bracket for ",null]", which supplies the eleventh element, release. The null
  // satisfies the position and still reads as none.
  const std::string eleven = ten.substr(0, ten.size() - 1) + ",null]";
  auto full = decode_record<RuntimeDeploymentConfiguration>(eleven);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_TRUE(full->projectClaimed);
  // The nested record is in array form as well, so "off" is found by its place as the second
  // policy.
  EXPECT_EQ(full->policies.traceMode, "off");
  EXPECT_FALSE(full->release.has_value());

  // with_default(...).array_required(): absent from an object is fine, missing from an array is not.
  EXPECT_EQ(
      value_error<GuestProjectSummary>(R"([")" + kUuid + R"(","b","c",")" + kUuid + R"(","e","f","g","h"])").message,
      "invalid length 8, expected struct GuestProjectSummary with 9 elements");
  // The wrong type of the first element is reported rather than the absence of the second.
  EXPECT_EQ(value_error<PairingSummary>("[1]").message, "invalid type: integer `1`, expected a formatted UUID string");
  // The message uses the singular for a record with one field.
  EXPECT_EQ(value_error<UploadedRuntimeComparison>("[]").message,
            "invalid length 0, expected struct UploadedRuntimeComparison with 1 element");
}

// A record with a single required integer, so that the repeated-key test has no other missing
// field to get in the way.
struct Single {
  std::uint64_t a = 0;
};

}  // namespace
}  // namespace wexo::json

// The anonymous namespace is closed around this because a specialization has to stand in a
// namespace that encloses the primary template. It also has to come before the first decode of
// Single, which would otherwise instantiate the primary template.
template <>
struct wexo::json::RecordTraits<wexo::json::Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::tuple{field("a", &Single::a)};
};

namespace wexo::json {
namespace {

TEST(JsonCodecRecord, RepeatedKeyIsTheLastValueOrADuplicate) {
  const std::string text = R"({"a":1,"a":2})";
  // A Json value keeps one entry per key, the last one, so the repeat is gone before the record is
  // decoded and from_value yields 2. Decoding straight from text still sees both keys and refuses
  // at column 10, the closing quote of the second.
  EXPECT_EQ(read_json(text).value()["a"], 2u);
  EXPECT_EQ(text_error<Single>(text).text(), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(from_value<Single>(text).a, 2u);
}

TEST(JsonCodecRecord, DuplicateKeysFromTextCollapsedInValues) {
  const std::string text = R"({"version":2,"createdAtUnix":5,"version":3})";
  auto error = text_error<StoredGatewaySession>(text);
  EXPECT_EQ(error.message, "duplicate field `version`");
  // A duplicate is charged to the record that holds it, so the path does not name the key.
  EXPECT_TRUE(error.path.empty());
  EXPECT_EQ(error.kind, JsonErrorKind::data);
  EXPECT_EQ(from_value<StoredGatewaySession>(text).version, 3u);

  // A key given once as null and once with a value is a duplicate too.
  EXPECT_EQ(text_error<StoredGatewaySession>(R"({"gatewayId":null,"gatewayId":"g"})").message,
            "duplicate field `gatewayId`");
  // Skipped keys are not checked for repeats.
  auto lenient = decode_record<RuntimeDeploymentPolicies>(
      R"({"x":1,"x":[1,{"y":2}],"configSync":true,"traceMode":"full","remoteInvocation":false})");
  // This record skips keys it does not know, which is why "x" may appear twice and with different
  // types.
  ASSERT_TRUE(lenient.has_value()) << lenient.error().text();
  EXPECT_EQ(lenient->traceMode, "full");
}

TEST(JsonCodecRecord, Aliases) {
  // Uses projectId and projectSlug in place of id and appSlug, and leaves appId out. The session
  // below likewise holds this object under guestProject instead of guestApp.
  const std::string guest = R"({"projectId":")" + kUuid + R"(","projectSlug":"s","deploymentId":")" + kUuid +
                            R"(","deployment":"d","endpointPath":"/p","apiKey":"k","claimToken":"c","expiresAt":"e"})";
  const std::string session = R"({"version":2,"createdAtUnix":5,"guestProject":)" + guest + "}";
  auto decoded = decode_record<StoredGatewaySession>(session);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  ASSERT_TRUE(decoded->guestApp.has_value());
  EXPECT_EQ(decoded->guestApp->id.text, kUuid);
  EXPECT_EQ(decoded->guestApp->appSlug, "s");
  // An absent appId takes its default. Encoding writes it even so, unlike an optional that is
  // none.
  EXPECT_EQ(decoded->guestApp->appId, "");
  // Aliases are accepted on input only; the output carries the field's own name.
  const std::string written = encode_record(*decoded);
  EXPECT_NE(written.find(R"("guestApp":{"id":)"), std::string::npos) << written;
  EXPECT_EQ(written.find("guestProject"), std::string::npos);
  EXPECT_NE(written.find(R"("appId":"")"), std::string::npos);

  const std::string both =
      R"({"version":2,"createdAtUnix":5,"guestApp":)" + guest + R"(,"guestProject":)" + guest + "}";
  // The message names the field and not the alias that came second. The parsed value fails too:
  // the two keys differ, so both survive parsing, unlike a key that is repeated under the same
  // name.
  EXPECT_EQ(text_error<StoredGatewaySession>(both).message, "duplicate field `guestApp`");
  EXPECT_EQ(value_error<StoredGatewaySession>(both).message, "duplicate field `guestApp`");
}

TEST(JsonCodecRecord, UnknownFieldListsTheAcceptedNames) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // The names follow the field order, with an alias right after the field it stands for, so the
  // session lists 12 names for 11 fields. The wording depends on the count: one name stands alone,
  // two are joined by "or", and longer lists begin with "one of".
  const Case cases[] = {
      {text_error<StoredGatewaySession>(R"({"version":2,"note":1})").message,
       "unknown field `note`, expected one of `version`, `identity`, `gatewayId`, `deviceToken`, "
       "`tokenGeneration`, `tokenExpiresAt`, `resumeSessionId`, `pendingAppId`, `createdAtUnix`, `guestApp`, "
       "`guestProject`, `pairing`"},
      {value_error<GuestProjectSummary>(R"({"note":1})").message,
       "unknown field `note`, expected one of `id`, `projectId`, `appId`, `appSlug`, `projectSlug`, "
       "`deploymentId`, `deployment`, `endpointPath`, `apiKey`, `claimToken`, `expiresAt`"},
      {value_error<MachineIdentity>(R"({"note":1})").message,
       "unknown field `note`, expected one of `machineId`, `publicKey`, `privateKeyPkcs8`"},
      {value_error<PairingSummary>(R"({"note":1})").message, "unknown field `note`, expected `requestId` or `authUrl`"},
      {value_error<UploadedRuntimeComparison>(R"({"comparisonId":")" + kUuid + R"(","note":1})").message,
       "unknown field `note`, expected `comparisonId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);

  // The unknown key is the last segment of the path, and is reported before any missing field.
  auto error = text_error<StoredGatewaySession>(R"({"Version":2})");
  // Keys are matched by exact letter case, so "Version" is unknown here although version exists.
  EXPECT_EQ(error.path, "Version");
  // 26 characters reach just into ", expected": 14 for the opening words, 9 for the quoted name
  // and 3 more.
  EXPECT_EQ(error.text().substr(0, 26), "unknown field `Version`, e");
  EXPECT_EQ(error.line, 1u);
  // Counting from 1, column 10 is the closing quote of the key.
  EXPECT_EQ(error.column, 10u);
}

TEST(JsonCodecRecord, MissingFieldsInDeclarationOrderAfterTheObject) {
  // That a field is missing is known only when the object ends, so the position is that of the
  // closing brace.
  EXPECT_EQ(text_error<StoredGatewaySession>("{}").text(), "missing field `version` at line 1 column 2");
  // Optional fields between version and createdAtUnix are passed over in the search for the first
  // one missing.
  EXPECT_EQ(text_error<StoredGatewaySession>(R"({"version":1})").message, "missing field `createdAtUnix`");
  EXPECT_EQ(value_error<GuestProjectSummary>(R"({"appSlug":"s"})").message, "missing field `id`");
  // A mistyped member is reported rather than a missing one.
  EXPECT_EQ(value_error<StoredGatewaySession>(R"({"gatewayId":5})").message,
            "invalid type: integer `5`, expected a string");
  // A lenient record drops a key in another letter case, then misses it.
  EXPECT_EQ(text_error<RuntimeDeploymentPolicies>(
                R"({"ConfigSync":true,"configsync":true,"traceMode":"x","remoteInvocation":true})")
                .message,
            "missing field `configSync`");
}

TEST(JsonCodecRecord, ValueKindsAndTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // "Invalid value" means an integer outside the range of the field, such as 4294967296 = 2^32 for
  // u32; "invalid type" means another kind of value, and 1.0 is one even though it is whole.
  // 18446744073709551616 is 2^64, too large for an integer here, so it is read as floating point
  // and refused by type. Strings are quoted with control characters escaped.
  const Case cases[] = {
      {R"({"version":4294967296,"createdAtUnix":1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":-1,"createdAtUnix":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":1.0,"createdAtUnix":1})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":"1","createdAtUnix":1})", "invalid type: string \"1\", expected u32"},
      {R"({"version":1,"tokenGeneration":-1,"createdAtUnix":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"version":1,"tokenGeneration":1.5,"createdAtUnix":1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"version":1,"createdAtUnix":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"version":1,"createdAtUnix":1,"resumeSessionId":7})",
       "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"version":1,"createdAtUnix":1,"resumeSessionId":"abc"})", "UUID parsing failed: invalid length: found 3"},
      {R"({"version":1,"createdAtUnix":1,"identity":true})",
       "invalid type: boolean `true`, expected struct MachineIdentity"},
      {R"({"version":1,"createdAtUnix":1,"gatewayId":[]})", "invalid type: sequence, expected a string"},
      {R"({"version":1,"createdAtUnix":1,"gatewayId":{}})", "invalid type: map, expected a string"},
      {R"({"version":"a\"\n\u0001\u007f\t\\","createdAtUnix":1})",
       "invalid type: string \"a\\\"\\n\\u{1}\\u{7f}\\t\\\\\", expected u32"},
      {"5", "invalid type: integer `5`, expected struct StoredGatewaySession"},
      {"null", "invalid type: null, expected struct StoredGatewaySession"},
      {"\"s\"", "invalid type: string \"s\", expected struct StoredGatewaySession"},
  };
  // Compares message and not text(), because the position depends on the route while the wording
  // must be the same for both.
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<StoredGatewaySession>(c.text).message, c.message) << c.text;
    EXPECT_EQ(value_error<StoredGatewaySession>(c.text).message, c.message) << c.text;
  }
  // The default of appId covers absence only; an explicit null is still a value of the wrong type.
  EXPECT_EQ(value_error<GuestProjectSummary>(R"({"appId":null})").message, "invalid type: null, expected a string");
  EXPECT_EQ(text_error<RuntimeDeploymentConfiguration>(R"({"bindingIds":null})").message,
            "invalid type: null, expected a sequence");
}

TEST(JsonCodecRecord, IntegersOfEveryWidth) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The integers out of range lie one step past a limit, such as 256 for u8 or -129 for i8. 1e3 is
  // refused for i64 although it equals 1000, because an exponent makes it floating point.
  const Case cases[] = {
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"i8":128})", "invalid value: integer `128`, expected i8"},
      {R"({"i8":-129})", "invalid value: integer `-129`, expected i8"},
      {R"({"i16":-32769})", "invalid value: integer `-32769`, expected i16"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i64":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"u16":true})", "invalid type: boolean `true`, expected u16"},
      {R"({"f64":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"f64":null})", "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Widths>(c.text).message, c.message) << c.text;

  // Takes the limits themselves, the largest unsigned and the smallest signed values, through
  // decoding and back. The floating-point field accepts the integer 5 and writes it as 5.0.
  auto widths = decode_record<Widths>(
      R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i8":-128,"i16":-32768,)"
      R"("i32":-2147483648,"i64":-9223372036854775808,"f64":5})");
  ASSERT_TRUE(widths.has_value()) << widths.error().text();
  EXPECT_EQ(widths->u64, 18446744073709551615u);
  EXPECT_EQ(widths->i64, INT64_MIN);
  EXPECT_EQ(widths->f64, 5.0);
  EXPECT_EQ(encode_record(*widths),
            R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i8":-128,"i16":-32768,)"
            R"("i32":-2147483648,"i64":-9223372036854775808,"f64":5.0})");
}

TEST(JsonCodecRecord, DefaultsAndLenientSkipping) {
  // The unknown key "x" is skipped with its nested content, and the absent timeoutMs takes its
  // default, which encoding then writes out in full.
  auto endpoint = decode_record<EndpointDefinition>(R"({"name":"n","agent":"a","capability":"c","x":{"y":[1]}})");
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->timeoutMs, 30000u);
  EXPECT_EQ(encode_record(*endpoint), R"({"name":"n","agent":"a","capability":"c","timeoutMs":30000})");

  auto provider = decode_record<ProviderRequirement>(R"({"id":"p","providerType":"t"})");
  ASSERT_TRUE(provider.has_value());
  EXPECT_TRUE(provider->capabilities.empty());
  // settings may hold any JSON value, and its default is null. Encoding writes that null, as well
  // as the empty list and map.
  EXPECT_TRUE(provider->settings.is_null());
  EXPECT_TRUE(provider->resources.empty());
  EXPECT_EQ(encode_record(*provider),
            R"({"id":"p","providerType":"t","capabilities":[],"settings":null,"resources":{}})");

  // A skipped value may nest without limit; a kept one may not.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += '[';
  deep += std::string(200, ']');
  EXPECT_TRUE(decode_record<EndpointDefinition>(R"({"name":"n","agent":"a","capability":"c","x":)" + deep + "}"));
  auto refused = text_error<ProviderRequirement>(R"({"id":"p","providerType":"t","settings":)" + deep + "}");
  EXPECT_EQ(refused.message, "recursion limit exceeded");
  EXPECT_TRUE(refused.is_syntax());
  // The path records the index at each level on the way down, so a check of the first 12
  // characters is enough to show that the refusal came inside settings.
  EXPECT_EQ(refused.path.substr(0, 12), "settings[0][");
  // The record's own object counts: 126 more levels pass, 127 do not.
  auto nested = [](int levels) {
    return R"({"id":"p","providerType":"t","settings":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // With the record's own object, 126 arrays make 127 levels and 127 make 128, so these two calls
  // sit on either side of the limit.
  EXPECT_TRUE(decode_record<ProviderRequirement>(nested(126)).has_value());
  EXPECT_EQ(text_error<ProviderRequirement>(nested(127)).message, "recursion limit exceeded");
  // A malformed skipped value is still a syntax error, reported under its key.
  EXPECT_EQ(text_error<EndpointDefinition>(R"({"x":[1,}")").detail(), "x: expected value at line 1 column 9");
}

TEST(JsonCodecRecord, MapsAndAnyValues) {
  auto provider = decode_record<ProviderRequirement>(
      R"({"id":"p","providerType":"t","resources":{"b":"2","a":"1","b":"3"},"settings":{"z":1,"a":[1.0,-0]}})");
  ASSERT_TRUE(provider.has_value()) << provider.error().text();
  // Unlike a repeated record field, a repeated key in a map is accepted, and the later value
  // replaces the earlier.
  EXPECT_EQ(provider->resources.at("b"), "3");
  // Keys inside settings and resources come out sorted, whatever their order in the input, while
  // the record's own fields keep their declared order. The integer -0 comes back as -0.0, since an
  // integer cannot carry the sign of zero.
  EXPECT_EQ(
      encode_record(*provider),
      R"({"id":"p","providerType":"t","capabilities":[],"settings":{"a":[1.0,-0.0],"z":1},"resources":{"a":"1","b":"3"}})");
  // Column 47 is the 1 itself, and the path leads through the map's key to the bad entry.
  EXPECT_EQ(text_error<ProviderRequirement>(R"({"id":"p","providerType":"t","resources":{"a":1}})").detail(),
            "resources.a: invalid type: integer `1`, expected a string at line 1 column 47");
  // The array form belongs to records; a map does not accept it.
  EXPECT_EQ(text_error<ProviderRequirement>(R"({"id":"p","providerType":"t","resources":[]})").message,
            "invalid type: sequence, expected a map");
}

// In the first case the object closes at column 55 and a space follows, which is allowed; the x at
// column 57 is what gets refused.
TEST(JsonCodecRecord, ErrorsAfterTheValueOfAReplyBody) {
  // A reply body is one value; the position tells where reading stopped.
  EXPECT_EQ(text_error<UploadedRuntimeComparison>(R"({"comparisonId":")" + kUuid + R"("} x)").text(),
            "trailing characters at line 1 column 57");
  EXPECT_EQ(text_error<UploadedRuntimeComparison>("").text(), "EOF while parsing a value at line 1 column 0");
  // Lines count from 1 and the column starts again after a newline: two spaces, the quoted key,
  // the colon and a space put the 5 at column 19.
  EXPECT_EQ(text_error<UploadedRuntimeComparison>("{\n  \"comparisonId\": 5\n}").text(),
            "invalid type: integer `5`, expected a formatted UUID string at line 2 column 19");
  // The string is read to its end before it is parsed as a UUID, so column 19 is its closing quote
  // and not the x at 18.
  EXPECT_EQ(text_error<UploadedRuntimeComparison>(R"({"comparisonId":"x"})").text(),
            "UUID parsing failed: invalid length: found 1 at line 1 column 19");
}

}  // namespace
}  // namespace wexo::json
