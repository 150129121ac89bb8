#pragma once
// Shorthands for the payload record tests: text -> value -> record, and record -> value -> text,
// the way frames carry payloads.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "gateway/protocol/payload_codec.hpp"

namespace wexo::protocol::payload_test {

inline Json parsed(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// The record of a text that must decode (a failed expectation otherwise).
template <class Record>
Record read(std::string_view text) {
  auto record = decode_payload<Record>(parsed(text));
  EXPECT_TRUE(record.has_value()) << text << ": " << (record ? "" : record.error().text());
  return record ? *record : Record{};
}

template <class Record>
bool refused(std::string_view text) {
  return !decode_payload<Record>(parsed(text)).has_value();
}

// The frame text of a record's JSON value.
template <class Record>
std::string written(const Record& record) {
  return json::write_json(encode_payload(record));
}

}  // namespace wexo::protocol::payload_test
