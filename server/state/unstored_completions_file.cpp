/*
 * Keeps a list of ids as text in a file of reserved size, where a NUL marks the end of the valid
 * part.
 */
#include "server/state/unstored_completions_file.hpp"

#include <algorithm>

namespace wexo::server {

Result<std::unique_ptr<UnstoredCompletionsFile>, std::string> UnstoredCompletionsFile::open(
    const std::filesystem::path& folder) {
  auto opened = ReservedFile::open(folder / kFileName, kReservedBytes);
  if (!opened) return unexpected(std::move(opened).error());
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<UnstoredCompletionsFile>(new UnstoredCompletionsFile(std::move(opened).value()));
}

std::vector<Uuid> UnstoredCompletionsFile::read() const {
  std::string text = file_->read();
  // Without a NUL, find gives npos and the minimum keeps the whole text.
  text.resize(std::min(text.find('\0'), text.size()));  // the list the last write left
  std::vector<Uuid> ids;
  std::size_t from = 0;
  while (from < text.size() && ids.size() < kMaxIds) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (auto id = Uuid::parse(std::string_view(text).substr(from, end - from))) ids.push_back(*id);
    from = end + 1;
  }
  return ids;
}

Result<void, std::string> UnstoredCompletionsFile::write(const std::vector<Uuid>& ids) const {
  std::string text;
  // At the cap, 1024 lines of 37 bytes and the NUL take 37889 bytes, within the 65536 reserved.
  for (std::size_t i = 0; i < ids.size() && i < kMaxIds; ++i) text += ids[i].to_string() + '\n';
  text += '\0';  // the end of the list; the reserved room after it holds older bytes or zeros
  return file_->overwrite(text);
}

}  // namespace wexo::server
