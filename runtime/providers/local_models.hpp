#pragma once
// Local model files under the program's data folder, and the local Whisper stand-in.

#include "common/bytes.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::runtime {

// <data folder>/models/<trimmed name>. The trimmed name must be 1 to 255 bytes of ASCII letters,
// digits, ".", "_" and "-", and be neither "." nor ".." ("local model must be a file name inside
// ~/.wexo/models").
// The file's existence is not tested.
Result<std::filesystem::path, std::string> local_model_path(const std::filesystem::path& data_folder,
                                                            std::string_view name);

// Local transcription is not part of this build: always "this Wexo build does not include local
// Whisper support".
Result<std::string, std::string> transcribe_with_local_whisper(const std::filesystem::path& model_file, ByteView audio,
                                                               const std::optional<std::string>& option);

}  // namespace wexo::runtime
