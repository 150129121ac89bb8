/*
 * Checks how Uuid members of a record are read and written through the record codec. A small
 * record holds a Uuid in three ways, and its RecordTraits tie JSON keys to members. Decoding is
 * tried both straight from text and from a Json value already read, and the two must agree.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "common/json/uuid_codec.hpp"

namespace wexo::json {
namespace {

struct UuidHolder {
  Uuid id;
  std::optional<Uuid> other;
  std::vector<Uuid> list;
};

}  // namespace

// The specialization has to stand in the namespace of the template, so the unnamed namespace is
// closed before it and opened again after. It must also come before the first decode or encode of
// UuidHolder.
template <>
struct RecordTraits<UuidHolder> {
  static constexpr std::string_view name = "UuidHolder";
  // The order here is the order of keys in the written text: id, other, list, not alphabetical.
  static constexpr auto fields = std::tuple{field("id", &UuidHolder::id), optional("other", &UuidHolder::other),
                                            with_default("list", &UuidHolder::list)};
};

namespace {

constexpr const char* kLower = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21";

TEST(JsonUuidCodec, ReadsEveryFormAndWritesLowercaseHyphenated) {
  // Upper case, missing hyphens, braces and the urn:uuid: prefix are all just other spellings of
  // one value, so each must come out as kLower.
  for (const char* form : {"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21", "8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21",
                           "8f14e45fceea467fa4b23b7e0a5c9d21", "{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}",
                           "urn:uuid:8F14E45F-ceea-467f-a4b2-3b7e0a5c9d21"}) {
    SCOPED_TRACE(form);
    // Doubled braces are literal ones to fmt, and {0} puts the same form in all three places.
    // Braces inside the argument are not treated as format syntax.
    const std::string text = fmt::format(R"({{"id":"{0}","other":"{0}","list":["{0}"]}})", form);
    auto from_text = decode_record<UuidHolder>(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    EXPECT_EQ(from_text->id.to_string(), kLower);
    const std::string canonical = fmt::format(R"({{"id":"{0}","other":"{0}","list":["{0}"]}})", kLower);
    EXPECT_EQ(encode_record(*from_text), canonical);
    auto from_value = decode_record_from_value<UuidHolder>(read_json(text).value());
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(from_value->list.at(0), from_text->id);
  }
}

TEST(JsonUuidCodec, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A required id refuses null as a wrong type. Character positions count from 1: the g is the
  // last of 36 characters and is found at 36.
  const Case cases[] = {
      {R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"id":null})", "invalid type: null, expected a formatted UUID string"},
      {R"({"id":"8f14e45f"})", "UUID parsing failed: invalid length: found 8"},
      {R"({"id":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2g"})", "UUID parsing failed: invalid character: found `g` at 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_record_from_value<UuidHolder>(read_json(c.text).value());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, c.message);
    EXPECT_EQ(decoded.error().path, "id");
  }
}

}  // namespace
}  // namespace wexo::json
