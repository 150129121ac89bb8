#pragma once
// A small file whose blocks are taken when it opens, so that writing into it later needs no new room
// on the disk (a full disk refuses every other write), and which one process holds at a time.
//
//   auto file = ReservedFile::open(folder / "name", 64 * 1024);   // blocking
//   (*file)->overwrite("text");    // at the start, flushed to the disk
//   std::string all = (*file)->read();

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo {

class ReservedFile {
 public:
  // Opens (creating, 0600) the file at `path`, locks it for this handle and reserves `bytes` of
  // room. An error says why it cannot be used: "<path> is held by another process", or the
  // system's text of what failed. Blocking.
  static Result<std::unique_ptr<ReservedFile>, std::string> open(const std::filesystem::path& path, std::size_t bytes);
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;
  ~ReservedFile();

  const std::filesystem::path& path() const { return path_; }
  std::size_t size() const { return bytes_; }
  // The file's first size() bytes (fewer when a read fails). Blocking.
  std::string read() const;
  // Writes `text` (at most size() bytes) at the file's start and flushes it to the disk. Blocking.
  Result<void, std::string> overwrite(std::string_view text) const;

 private:
  ReservedFile(std::filesystem::path path, int fd, std::size_t bytes)
      : path_(std::move(path)), fd_(fd), bytes_(bytes) {}
  std::filesystem::path path_;
  int fd_;
  std::size_t bytes_;
};

}  // namespace wexo
