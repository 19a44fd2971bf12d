// Checks on an issuer public key before the CA certifies it: exponent rules
// and encoding, moduli that are no RSA key at all (a prime, a perfect power),
// small and close factors, the CVE-2017-15361 fingerprint by two rules, the
// issuer identifier's digits, and primes shared with moduli already certified
// or with the CA's own keys.
// Numbers are big-endian byte strings (modulus 64..248 bytes, exponent 1..4);
// nothing here prints, throws or allocates, and the caller decides what a
// finding means for the operation (refusals end it, warnings are shown).
#pragma once
#include <cstdint>

#include "crypto/montgomery.h"
#include "crypto/montgomery_ifma.h"

enum class KeyFinding : std::uint8_t {
  kNone,
  // Refusals.
  kExponentFieldTooLong,
  kExponentEven,
  kExponentOne,
  kModulusFirstByteZero,
  kModulusEven,
  kModulusSmallFactor,
  kModulusPrime,
  kModulusSquare,
  kModulusClosePrimes,
  kModulusPerfectPower,
  kModulusFingerprint,
  kModulusPublishedFingerprint,
  kModulusSharesFactor,
  kModulusSharesCaFactor,
  kCheckFailed,  // mbed TLS ran out of memory: refused rather than certified unchecked
  // Warnings.
  kExponentNotStandard,
  kExponentLeadingZero,
  kIssuerIdNotDecimal,
  kModulusAlreadyCertified,
};

// is_refusal tells whether a finding forbids signing (the rest are warnings).
bool is_refusal(KeyFinding finding);

// finding_reason gives the one-line text shown to the operator after
// ">>>> Issuer key refused: " or ">>>> Warning: "; "" for kNone.
const char* finding_reason(KeyFinding finding);

// Fermat's method is run for this many steps upwards from ceil(sqrt(N)).
// It thereby factors every n-bit modulus whose primes differ by less than
// about 2^(n/4 + 6): the step count needed is about (p - q)^2 / (8 sqrt(N)).
inline constexpr int kFermatSteps = 512;

// check_exponent: kExponentFieldTooLong for a field of more than 3 bytes
// whatever its value (terminals hold at most 3; 00 00 00 03 is refused too),
// then kExponentEven (0 included), kExponentOne, then the warnings
// kExponentNotStandard (neither 3 nor 65537) and kExponentLeadingZero (3 or
// 65537 written with a zero byte in front, as 00 03), else kNone.
KeyFinding check_exponent(const std::uint8_t* exponent, int length);

// check_modulus runs the modulus refusals in this order and returns the first
// that applies: first byte zero, even, a prime factor below 2^24, prime, a
// perfect square, Fermat's method within kFermatSteps, a perfect power, the
// CVE-2017-15361 fingerprint by the key size's primorial, then by the
// published detectors' primes. kNone when the modulus passes them all; moduli
// of 1 to 248 bytes (kCheckFailed beyond). The shared-factor check is
// separate (SharedFactorCheck below), as it needs the store.
//
// A modulus p^2 * q is refused only when one of these reaches it: p or q
// below 2^24, p^2 and q close enough for Fermat's method, or a prime shared
// with a certified modulus. No method is known that tells whether a number
// has a square factor without factoring it, so p^2 * q with large unrelated
// primes passes, as any modulus of three large primes does.
KeyFinding check_modulus(const std::uint8_t* modulus, int length);

// check_issuer_id: kIssuerIdNotDecimal when the 4-byte identifier holds a
// nibble A..E anywhere, or an F followed by anything but F (F pads only at
// the end); else kNone.
KeyFinding check_issuer_id(const std::uint8_t issuer_id[4]);

// smallest_small_factor returns the smallest prime below 2^16 that divides
// the modulus (2 included), or 0 when there is none. One pass over the
// modulus per pair of primes, on 32-bit limbs.
std::uint32_t smallest_small_factor(const std::uint8_t* modulus, int length);

// has_small_prime_factor tells whether a prime below 2^24 (2 included)
// divides the number, of up to 248 bytes: the product of all those primes
// modulo the number (small_prime_product.h), then one gcd with it.
bool has_small_prime_factor(const std::uint8_t* number, int length);

// is_prime tells whether the number, of up to 248 bytes, is prime: for an
// odd number a base-2 Fermat test first (every prime passes it), then mbed
// TLS's Miller-Rabin test for the numbers that pass (a prime always passes
// it, so a prime is never let through as composite).
bool is_prime(const std::uint8_t* number, int length);

// is_perfect_square tells whether the number is the square of an integer.
bool is_perfect_square(const std::uint8_t* number, int length);

// perfect_power_exponent returns the smallest prime k, 3 <= k <=
// max_exponent (at most 1984), for which the number is the k-th power of an
// integer, or 0 when there is none (squares are is_perfect_square's).
int perfect_power_exponent(const std::uint8_t* number, int length, int max_exponent);

// fermat_steps returns the step (0-based) at which Fermat's method, started
// at ceil(sqrt(N)), finds N = (a - b)(a + b) with a - b > 1, or -1 when it
// does not within max_steps. A perfect square is found at step 0.
int fermat_steps(const std::uint8_t* modulus, int length, int max_steps);

// roca_primorial_primes returns how many of the first primes make up the
// primorial M used for keys of this byte length (39 up to 960 bits, 71 up
// to 1952 bits, 126 above), as the vulnerable generator builds its primes
// p = k * M + (65537^a mod M) with M chosen by key size.
int roca_primorial_primes(int length);

// has_roca_fingerprint tells whether N mod p lies in the subgroup generated
// by 65537 mod p for every odd prime p of that primorial: true for every
// product of two primes of the vulnerable form, true by chance for a random
// modulus with probability about 2^-28 (512..960 bits), 2^-83 (up to 1952
// bits) or 2^-167 (1984 bits).
bool has_roca_fingerprint(const std::uint8_t* modulus, int length);

// has_published_roca_fingerprint is the test of the published detectors
// (the 2017 paper's tool and its ports): the same subgroup membership for the
// fixed primes 3 to 167 whatever the key size. It flags every modulus that
// has_roca_fingerprint flags, and moduli of 1024 bits and more whose primes
// have the generator's structure for the smaller primorial only.
bool has_published_roca_fingerprint(const std::uint8_t* modulus, int length);

// shares_prime_factor tells whether gcd(a, b) > 1 (for two moduli: whether
// they share a prime). Numbers of up to 248 bytes; zero counts as sharing
// with everything but 1.
bool shares_prime_factor(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length);

// SharedFactorCheck finds in one pass over the store whether any certified
// modulus shares a prime with a new one: the product of the stored moduli,
// each times R^-1 (a unit, so no divisor of N is gained or lost), is kept
// modulo the new modulus N by one Montgomery multiplication per modulus, and
// a single gcd with N at the end tells the answer. Stored moduli equal to
// the new one are left out of the product and counted (a renewal), with the
// first few serial numbers kept for the warning.
//
// Two paths compute the product. The portable one multiplies each stored
// modulus into one product on 64-bit limbs (R = 2^1984). Where the
// processor has AVX-512 IFMA, stored moduli are gathered eight at a time and
// multiplied into eight products side by side on 52-bit limbs (R = 2^2028,
// montgomery_ifma.h), which the end folds into one. The two products differ
// by a power of 2, a unit modulo the odd N: the gcd, and so every answer,
// is the same, and shared_factor_product gives the same number from both.
// Both take no care to hide timing: public moduli only.
inline constexpr int kKeptRenewalSerials = 8;
enum class SharedFactorPath : std::uint8_t { kPortable, kIfma };
struct SharedFactorCheck {
  MontgomeryModulus modulus;
  MontgomeryLimbs product = {};
  MontgomeryLimbs stored = {};
  std::uint8_t new_modulus[kMontgomeryMaxBytes] = {};
  int new_length = 0;  // without leading zero bytes
  bool ready = false;
  SharedFactorPath path = SharedFactorPath::kPortable;
  long multiplied = 0;   // stored moduli taken into the product
  long identical = 0;    // stored moduli equal to the new one
  std::uint8_t identical_serials[kKeptRenewalSerials][3] = {};
  // The product is (product of the factors taken) * 2^-1984p * 2^-2028i mod
  // N with p, i these counts of Montgomery products on each path; the lanes
  // and a batch not yet multiplied come on top on the IFMA path.
  long portable_powers = 0, ifma_powers = 0;
  // The IFMA path: eight products, and the next factor of each in waiting.
  IfmaModulus ifma_modulus = {};
  IfmaLanes lanes = {};
  IfmaLanes batch = {};
  int batched = 0;  // lanes of batch filled
};

// shared_factor_path gives the path that shared_factor_start chooses on
// this processor, decided once: kIfma where AVX512F and AVX512IFMA run.
SharedFactorPath shared_factor_path();

// shared_factor_path_name names a path: "avx512-ifma" or "portable".
const char* shared_factor_path_name(SharedFactorPath path);

// shared_factor_start prepares the check for a new modulus; false when the
// modulus cannot be worked with (even, below 3, longer than 248 bytes): the
// modulus refusals come first and leave no such modulus.
bool shared_factor_start(SharedFactorCheck& check, const std::uint8_t* modulus, int length);

// shared_factor_start_on is shared_factor_start on a path named by the
// caller, so that tests hold both paths to the same answers on any
// processor; false too for kIfma where the processor lacks it.
bool shared_factor_start_on(SharedFactorCheck& check, const std::uint8_t* modulus, int length,
                            SharedFactorPath path);

// shared_factor_add takes one stored modulus and its certificate's serial
// number. Zero moduli (a damaged record) are passed over.
void shared_factor_add(SharedFactorCheck& check, const std::uint8_t* stored, int length,
                       const std::uint8_t serial[3]);

// shared_factor_found runs the one gcd: true when some stored modulus that
// differs from the new one shares a prime with it. The caller then finds
// which with shares_prime_factor, record by record, or by ranges.
bool shared_factor_found(const SharedFactorCheck& check);

// shared_factor_restart empties the product and the counts and keeps the new
// modulus, so that a part of the store can be tested on its own: the records
// appended since a first scan ended, or one half of a range in a bisection.
void shared_factor_restart(SharedFactorCheck& check);

// shared_factor_merge multiplies the product of part, a check on the same
// new modulus, into whole and adds its counts (renewal serials while there
// is room): products kept per range add up to the check over all of them.
// False when the two checks are not on the same modulus.
bool shared_factor_merge(SharedFactorCheck& whole, const SharedFactorCheck& part);

// shared_factor_product writes the product of the stored moduli taken (those
// that differ from N, merged parts included) modulo N as new_length
// big-endian bytes: the number both paths must agree on, without the powers
// of R they carry. For tests; false when the check never started or mbed
// TLS runs out of memory.
bool shared_factor_product(const SharedFactorCheck& check, std::uint8_t* out);
