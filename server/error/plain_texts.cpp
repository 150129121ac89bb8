/*
 * Words the failed check of a local model file, where no text means the file is there.
 */
#include "server/error/plain_texts.hpp"

#include <system_error>

namespace wexo::server {

std::optional<std::string> whisper_model_missing_message(const Result<std::filesystem::path, std::string>& model_path,
                                                         const std::filesystem::path& home_dir,
                                                         std::string_view model_name) {
  if (!model_path) return model_path.error();
  std::error_code ignored;
  // The error_code overload does not throw; a path that cannot be examined counts as not
  // installed.
  if (std::filesystem::is_regular_file(*model_path, ignored)) return std::nullopt;
  return "Whisper model " + std::string(model_name) + " is not installed in " + (home_dir / "models").string();
}

}  // namespace wexo::server
