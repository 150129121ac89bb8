#pragma once
// One fuzz target per fuzz/<name>_fuzz.cpp, written once and built two ways:
//
//   WEXO_FUZZ_TARGET(json) {            // `data` and `size` are the input
//     ...
//     WEXO_FUZZ_REQUIRE(second == first, "writing is not stable");
//     return 0;
//   }
//
// - In the libFuzzer build (WEXO_FUZZ) the body is LLVMFuzzerTestOneInput of its own program.
// - In the test build (WEXO_FUZZ_REPLAY) the body is registered under its name, and the replay test
//   runs it on every file of fuzz/corpus/<name>/ and fuzz/regressions/<name>/.
// A broken property prints what broke and aborts, which both builds report as a failure.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace wexo::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

// Adds a target to the replay test's table (test build only). Returns true so it can seed a static.
bool register_target(std::string_view name, TargetFunction function);

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace wexo::fuzz

#define WEXO_FUZZ_REQUIRE(condition, what)                          \
  do {                                                              \
    if (!(condition)) ::wexo::fuzz::fail(what, __FILE__, __LINE__); \
  } while (false)

#ifdef WEXO_FUZZ_REPLAY
#define WEXO_FUZZ_TARGET(name)                                                    \
  static int wexo_fuzz_target_##name(const std::uint8_t* data, std::size_t size); \
  [[maybe_unused]] static const bool wexo_fuzz_registered_##name =                \
      ::wexo::fuzz::register_target(#name, &wexo_fuzz_target_##name);             \
  static int wexo_fuzz_target_##name(const std::uint8_t* data, std::size_t size)
#else
#define WEXO_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
