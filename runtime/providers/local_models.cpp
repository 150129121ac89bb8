#include "runtime/providers/local_models.hpp"

#include <algorithm>

#include "common/text/unicode.hpp"

namespace wexo::runtime {

Result<std::filesystem::path, std::string> local_model_path(const std::filesystem::path& data_folder,
                                                            std::string_view name) {
  const std::string_view trimmed = trim_whitespace(name);
  // A plain file name only: no separator, drive, stream (":"), control or white space character can
  // lead the path out of the models folder or onto something other than one file in it.
  const bool plain = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  if (trimmed.empty() || trimmed.size() > 255 || !plain || trimmed == "." || trimmed == "..") {
    return unexpected(std::string("local model must be a file name inside ~/.wexo/models"));
  }
  return data_folder / "models" / std::string(trimmed);
}

Result<std::string, std::string> transcribe_with_local_whisper(const std::filesystem::path&, ByteView,
                                                               const std::optional<std::string>&) {
  return unexpected(std::string("this Wexo build does not include local Whisper support"));
}

}  // namespace wexo::runtime
