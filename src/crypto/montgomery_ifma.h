// Montgomery multiplication with AVX-512 IFMA (52-bit limb products) for the
// shared-factor check: eight independent products modulo one odd public
// number of up to 1984 bits, one in each 64-bit lane of the vectors. Its
// timing follows the numbers; it must never be given a private value (the
// private-key code keeps its own constant-time arithmetic in rsa_raw).
// Only ifma_multiply_lanes needs the processor's IFMA; call it only when
// ifma_supported() says so.
#pragma once
#include <cstdint>

#include "crypto/montgomery.h"

inline constexpr int kIfmaLanes = 8;     // 64-bit lanes of a 512-bit vector
inline constexpr int kIfmaLimbBits = 52;
inline constexpr int kIfmaDigits = 39;   // 39 x 52 = 2028 bits >= 1984 + 1
inline constexpr int kIfmaLimbs = 40;    // one limb of room above the digits
inline constexpr int kIfmaRBits = kIfmaLimbBits * kIfmaDigits;  // R = 2^2028
inline constexpr std::uint64_t kIfmaLimbMask = (std::uint64_t{1} << kIfmaLimbBits) - 1;

// IfmaLanes holds eight numbers side by side: limb[j][k] is limb j (weight
// 2^(52 j)) of the number in lane k, so that one vector holds the same limb
// of all eight and every lane's arithmetic runs in the same instructions.
struct alignas(64) IfmaLanes {
  std::uint64_t limb[kIfmaLimbs][kIfmaLanes];
};

// IfmaModulus is the modulus n in 52-bit limbs with -n^-1 mod 2^52.
struct alignas(64) IfmaModulus {
  std::uint64_t n[kIfmaLimbs];
  std::uint64_t n0_inverse;
};

// ifma_supported tells whether the processor (and the system, which must
// save the 512-bit registers) runs AVX512F and AVX512IFMA; asked once.
bool ifma_supported();

// ifma_prepare takes a prepared portable modulus into 52-bit limbs.
void ifma_prepare(IfmaModulus& m, const MontgomeryModulus& portable);

// ifma_set_lane writes x, of up to 1984 bits in 64-bit limbs, into one lane.
void ifma_set_lane(IfmaLanes& lanes, int lane, const MontgomeryLimbs x);

// ifma_load_lane writes a big-endian number of up to 248 bytes (leading
// zeros not counted: the caller skips them) into one lane, straight from the
// bytes: a stored modulus costs no pass through 64-bit limbs.
void ifma_load_lane(IfmaLanes& lanes, int lane, const std::uint8_t* bytes, int length);

// ifma_get_lane reads one lane back into 64-bit limbs: its value must be
// below 2^1984 (ifma_reduce_lane brings a product there).
void ifma_get_lane(MontgomeryLimbs x, const IfmaLanes& lanes, int lane);

// ifma_set_one sets every lane to 1.
void ifma_set_one(IfmaLanes& lanes);

// ifma_reduce_lane subtracts n from one lane while the lane is at least n;
// its value must have normalised limbs, as every product has.
void ifma_reduce_lane(IfmaLanes& lanes, int lane, const IfmaModulus& m);

// ifma_multiply_lanes sets r = a * b / R mod n lane by lane, R = 2^2028,
// for limbs below 2^52 (any a, b < R); r may be a or b. Each lane of r has
// limbs below 2^52 and a value below a * b / R + n: below 2n when a < 2n and
// b < R / 2, so a product kept in a lane stays below 2n however many stored
// moduli (below 2^1984) it takes, and is never reduced on the way.
// Product scanning, two columns of limb products at a time: the reduction
// digit of a column comes from that column alone, so the long chains of
// independent multiply-adds hide its latency. Needs ifma_supported().
void ifma_multiply_lanes(IfmaLanes& r, const IfmaLanes& a, const IfmaLanes& b, const IfmaModulus& m);
