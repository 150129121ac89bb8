#pragma once
// The file in the Server's home folder that carries, from a stop to the next start, the request ids
// of calls that were answered but whose trace completion the store did not take: a full disk refuses
// the database's last writes, so the stop writes the ids here instead, into room the file reserved
// when the Server started (ReservedFile). The next start marks those traces
// (Database::mark_answered_unstored_trace) and empties the file. One id a line, the list ended by a
// NUL.
//
// The file is locked while a Server holds it; a second Server with the same home folder does without
// it (its stop logs the ids all the same).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/reserved_file.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace wexo::server {

class UnstoredCompletionsFile {
 public:
  // Room for this many ids (37 bytes each with the line's end), as many as wait at once.
  static constexpr std::size_t kMaxIds = 1024;
  static constexpr std::size_t kReservedBytes = 64 * 1024;
  static constexpr const char* kFileName = "unstored-trace-completions";

  // Opens (creating) `folder`/kFileName. Blocking: call off the io threads. An error says why it
  // cannot be used (held by another Server, no room to reserve, ...).
  static Result<std::unique_ptr<UnstoredCompletionsFile>, std::string> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return file_->path(); }
  // The ids the file holds (lines that are no id are passed over). Blocking.
  std::vector<Uuid> read() const;
  // Replaces what the file holds with `ids` (the first kMaxIds of them) and flushes it to the disk;
  // an empty list empties it. Blocking.
  Result<void, std::string> write(const std::vector<Uuid>& ids) const;

 private:
  explicit UnstoredCompletionsFile(std::unique_ptr<ReservedFile> file) : file_(std::move(file)) {}
  std::unique_ptr<ReservedFile> file_;
};

}  // namespace wexo::server
