// Clearing of the stack below the caller. The frames of a finished key
// operation keep whatever its callees left there (the dynamic linker's saved
// vector registers, mbed TLS's locals, the compiler's spills), out of reach
// of any buffer's own wipe.
#pragma once
#include <cstddef>

// kStackWipeBytes is how far below its caller wipe_stack clears: four times
// and more what the deepest of the key operations uses (a key generation,
// some 50 KiB, most of it mbed TLS's entropy and DRBG contexts).
inline constexpr std::size_t kStackWipeBytes = 256 * 1024;

// wipe_stack zeroes kStackWipeBytes of the stack right under the calling
// frame; call it once the operation that held key material has returned.
void wipe_stack();
