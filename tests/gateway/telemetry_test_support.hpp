#pragma once
// Shorthands for the telemetry and redaction tests.

#include "common/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wexo::telemetry::testing {

// The value of a JSON text that must read (a failed expectation and null otherwise).
inline Json parsed(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// `unit` written `count` times.
inline std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

}  // namespace wexo::telemetry::testing
