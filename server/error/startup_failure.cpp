/*
 * Optionally prints a start-up error in debug form, then hands it back so a caller can report and
 * return it in one expression.
 */
#include "server/error/startup_failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wexo::server {

ApiError report_startup_failure(std::string_view stage, ApiError error) {
  if (std::getenv("WEXO_SERVER_DIAGNOSTICS") != nullptr) {
    std::string line = "wexo server startup failed during ";
    line += stage;
    line += ": ";
    line += error.debug();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return error;
}

}  // namespace wexo::server
