/*
 * Returns a fixed string with static lifetime; callers must not free it.
 */
#include "wexo_mobile_ffi.h"

extern "C" const char* wexo_ffi_version(void) { return "0.1.12"; }
