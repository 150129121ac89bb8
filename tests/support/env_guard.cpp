/*
 * Remembers what each variable held before its first change and puts that back on destruction,
 * removing variables that were not set.
 */
#include "tests/support/env_guard.hpp"

#include <cstdlib>

namespace wexo::testing {
namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first call for a name saves, so later calls cannot overwrite the original value.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  apply(name, value);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) apply(name, value);
}

}  // namespace wexo::testing
