// The processor's answer about the SHA extensions, asked once.
#include "crypto/sha_x86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

namespace {

bool ask_processor() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

}  // namespace

bool sha_x86_available() {
  // cpuid leaves a virtual machine for the hypervisor: ask once.
  static const bool available = ask_processor();
  return available;
}

#else

bool sha_x86_available() { return false; }

#endif
