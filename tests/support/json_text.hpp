#pragma once
// JSON values written as text in tests, read with the project's reader.

#include <string_view>

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"

namespace wexo::testing {

// The value of `text`; a test failure (and null) when it is not JSON.
inline Json json_text(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : Json();
}

}  // namespace wexo::testing
