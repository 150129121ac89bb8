/* C ABI of the Wexo mobile library. */
#ifndef WEXO_MOBILE_FFI_H
#define WEXO_MOBILE_FFI_H

#ifdef __cplusplus
extern "C" {
#endif

#define WEXO_FFI_EXPORT __attribute__((visibility("default")))

/* The library's version text; static storage, never freed. */
WEXO_FFI_EXPORT const char* wexo_ffi_version(void);

#ifdef __cplusplus
}
#endif

#endif
