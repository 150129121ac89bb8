#pragma once
// Sets or unsets environment variables for the length of one test and restores them afterwards.

#include <map>
#include <optional>
#include <string>

namespace wexo::testing {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();

  // none unsets the variable.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace wexo::testing
