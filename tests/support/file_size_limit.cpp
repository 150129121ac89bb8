/*
 * Ignores SIGXFSZ before lowering the soft limit and lifts the limit before restoring the handler,
 * so the signal cannot end the process in between.
 */
#include "tests/support/file_size_limit.hpp"

namespace wexo::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, old_handler_);
}

}  // namespace wexo::testing
