#pragma once
// RuntimeSnapshot: the state of one session (a JSON value) and its revision, which grows by one
// with every invocation that stores it.
//
// JSON form: {"revision":n,"state":...}. `revision` is required (an unsigned 64-bit integer),
// `state` may be left out (null); other members are skipped; the array form [revision, state] is
// read too.

#include "common/json/codec.hpp"
#include "common/json/value.hpp"

#include <cstdint>

namespace wexo::runtime {

struct RuntimeSnapshot {
  std::uint64_t revision = 0;
  Json state;

  bool operator==(const RuntimeSnapshot& other) const;
};

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::RuntimeSnapshot> {
  using T = runtime::RuntimeSnapshot;
  static constexpr std::string_view name = "RuntimeSnapshot";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("revision", &T::revision), with_default("state", &T::state)};
};

}  // namespace wexo::json
