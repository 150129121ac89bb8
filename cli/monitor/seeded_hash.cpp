/*
 * Folds text and id bytes, eight at a time, into a 64-bit state that starts from the object's seed
 * and the length; both call operators share that loop. Copies of a hasher keep its seed, so they
 * agree on each key.
 */
#include "cli/monitor/seeded_hash.hpp"

#include <cstring>
#include <random>

namespace wexo::cli {
namespace {

std::uint64_t splitmix(std::uint64_t x) noexcept {  // splitmix64's finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::uint64_t hash_bytes(std::uint64_t seed, const std::uint8_t* bytes, std::size_t size) noexcept {
  std::uint64_t h = splitmix(seed ^ size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, bytes + i, 8);
    h = splitmix(h ^ chunk) + 0x9e3779b97f4a7c15ull;
  }
  // The last 0 to 7 bytes are packed lowest first: 11 bytes give one chunk, then shifts 0, 8 and
  // 16. Trailing zero bytes add nothing here; the length in the starting state tells such keys
  // apart.
  std::uint64_t tail = 0;
  for (std::size_t shift = 0; i < size; ++i, shift += 8) tail |= std::uint64_t{bytes[i]} << shift;
  return splitmix(h ^ tail);
}

std::uint64_t random_seed() {
  std::random_device device;
  return std::uint64_t{device()} << 32 ^ device();
}

}  // namespace

SeededHash::SeededHash() : seed_(random_seed()) {}

std::size_t SeededHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(hash_bytes(seed_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::size_t SeededHash::operator()(const Uuid& id) const noexcept {
  return static_cast<std::size_t>(hash_bytes(seed_, id.bytes().data(), id.bytes().size()));
}

}  // namespace wexo::cli
