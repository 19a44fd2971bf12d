// Clearing of the stack below the caller, after key operations.
#include "crypto/stack_wipe.h"

#include <mbedtls/platform_util.h>

// Never inlined, so the array is a frame of its own below the caller; the
// zeroing routine lives in the shared library, so the compiler can neither
// drop the array nor shrink it.
__attribute__((noinline)) void wipe_stack() {
  unsigned char area[kStackWipeBytes];
  mbedtls_platform_zeroize(area, sizeof area);
}
