#include "runtime/providers/local_models.hpp"

#include "common/text/unicode.hpp"

namespace wexo::runtime {

Result<std::filesystem::path, std::string> local_model_path(const std::filesystem::path& data_folder, std::string_view name) {
  const std::string_view trimmed = trim_whitespace(name);
  if (trimmed.empty() || trimmed.size() > 255 || trimmed.find_first_of("/\\") != std::string_view::npos ||
      trimmed == "." || trimmed == "..") {
    return unexpected(std::string("local model must be a file name inside ~/.wexo/models"));
  }
  return data_folder / "models" / std::string(trimmed);
}

Result<std::string, std::string> transcribe_with_local_whisper(const std::filesystem::path&, ByteView,
                                                               const std::optional<std::string>&) {
  return unexpected(std::string("this Wexo build does not include local Whisper support"));
}

}  // namespace wexo::runtime
