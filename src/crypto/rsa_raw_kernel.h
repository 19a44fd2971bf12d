// Which Montgomery kernel rsa_raw runs: mulx/adcx/adox where the processor
// has BMI2 and ADX, else the portable one. rsa_raw picks by itself; the
// functions here name the choice for the benchmarks and let tests run each
// kernel on the same numbers. The program calls rsa_raw only.
#pragma once
#include <cstdint>

#include "crypto/rsa_raw.h"

enum class RsaKernel { kPortable, kMulxAdx };

// rsa_raw_kernel_available says whether this processor can run kernel.
bool rsa_raw_kernel_available(RsaKernel kernel);

// rsa_raw_kernel is the kernel rsa_raw runs here; it depends on the
// processor only.
RsaKernel rsa_raw_kernel();

// rsa_raw_kernel_name is "portable" or "mulx-adx".
const char* rsa_raw_kernel_name(RsaKernel kernel);

// rsa_raw_with_kernel is rsa_raw on the given kernel, or kKernelUnavailable
// when this processor lacks its instructions.
[[nodiscard]] RsaRawResult rsa_raw_with_kernel(RsaKernel kernel, const std::uint8_t* input, const std::uint8_t* modulus,
                                               int modulus_length, const std::uint8_t* exponent, int exponent_length,
                                               std::uint8_t* output);
