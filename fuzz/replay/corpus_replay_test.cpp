// Runs every fuzz target on its seed corpus and its saved regression inputs (fuzz/corpus/<name>/,
// fuzz/regressions/<name>/). A broken property aborts the program; a crash or sanitizer report
// fails it the same way.

#include "fuzz/fuzz_target.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace wexo::fuzz {
namespace {

// The table is a function-local static, so the first call builds it. Calls to register_target
// during static initialization in other translation units therefore work in whatever order those
// units are initialized.
std::map<std::string, TargetFunction, std::less<>>& targets() {
  static std::map<std::string, TargetFunction, std::less<>> table;
  return table;
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& entry : targets()) names.push_back(entry.first);
  return names;
}

const std::filesystem::path kInputRoot = WEXO_FUZZ_INPUT_DIR;

// A missing folder gives an empty list, so a target without a regressions folder still replays its
// seeds, while a missing corpus folder fails the ASSERT_FALSE in the replay test.
std::vector<std::filesystem::path> input_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // directory_iterator visits entries in an unspecified order; sorting makes each replay run the
  // inputs in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

// The stream-buffer iterators copy raw bytes, whitespace included. For an empty file the vector's
// data() may be null, so a target has to look at size before it reads data[0].
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzCorpusReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpusReplay, EverySeedAndRegressionInputPasses) {
  const TargetFunction target = targets().at(GetParam());
  const auto seeds = input_files(kInputRoot / "corpus" / GetParam());
  ASSERT_FALSE(seeds.empty()) << "no seed inputs in " << (kInputRoot / "corpus" / GetParam());
  auto inputs = seeds;
  const auto regressions = input_files(kInputRoot / "regressions" / GetParam());
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    const auto bytes = read_bytes(path);
    EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
  }
}

// GoogleTest calls target_names() while it registers parameterized tests, not during static
// initialization, so targets registered before main are included. The target name becomes the test
// name's suffix, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusReplay, ::testing::ValuesIn(target_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Checks the opposite direction: a folder left behind by a renamed target would otherwise never be
// replayed, without any test failing.
TEST(FuzzCorpusFolders, EachBelongsToATarget) {
  EXPECT_FALSE(targets().empty());
  for (const char* kind : {"corpus", "regressions"}) {
    const auto root = kInputRoot / kind;
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      EXPECT_TRUE(targets().contains(entry.path().filename().string())) << "no fuzz target for " << entry.path();
    }
  }
}

}  // namespace

// A name that is already taken keeps its first function, and the result is false.
bool register_target(std::string_view name, TargetFunction function) {
  return targets().emplace(std::string(name), function).second;
}

}  // namespace wexo::fuzz
