#pragma once
// The hasher of the monitor model's maps and sets: every hasher object draws its own random seed, so
// the iteration order of a map differs from map to map and from run to run, and keys that a remote
// peer chooses (agent ids, capability names) cannot be picked to collide.
//
//   std::unordered_map<std::string, Agent, SeededHash, std::equal_to<>> agents;
//   agents.find(std::string_view(key));   // transparent: looked up by view without a copy

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/uuid.hpp"

namespace wexo::cli {

class SeededHash {
 public:
  using is_transparent = void;

  SeededHash();  // a fresh random seed

  std::size_t operator()(std::string_view text) const noexcept;
  std::size_t operator()(const Uuid& id) const noexcept;

 private:
  std::uint64_t seed_;
};

}  // namespace wexo::cli
