#pragma once
// Limits the size of files this process writes, for as long as the object lives, so a test can make
// a write fail part-way ("File too large"). SIGXFSZ is ignored meanwhile.

#include <signal.h>
#include <sys/resource.h>

namespace wexo::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

 private:
  rlimit saved_{};
  sighandler_t old_handler_{};
};

}  // namespace wexo::testing
