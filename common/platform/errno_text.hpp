// The C library's text for an errno value.
#pragma once

#include <cstring>
#include <string>

namespace wexo::platform_detail {

inline std::string errno_text(int error) { return std::string(std::strerror(error)); }

}  // namespace wexo::platform_detail
