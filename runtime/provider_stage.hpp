#pragma once
// ProviderStage: the stages of a provider's work on one invocation, in the order they happen. On
// the wire a stage is its name ("firstToken"), read from that exact name or from {"firstToken":null}.

#include "common/json/codec.hpp"

#include <array>
#include <cstdint>

namespace wexo::runtime {

enum class ProviderStage : std::uint8_t { queue, load, tokenize, prefill, first_token, decode, validate };

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct EnumTraits<runtime::ProviderStage> {
  using S = runtime::ProviderStage;
  static constexpr std::array words = {word("queue", S::queue),
                                       word("load", S::load),
                                       word("tokenize", S::tokenize),
                                       word("prefill", S::prefill),
                                       word("firstToken", S::first_token),
                                       word("decode", S::decode),
                                       word("validate", S::validate)};
};

}  // namespace wexo::json
