// Checks on an issuer public key before the CA certifies it: exponent rules,
// small and close factors, the CVE-2017-15361 fingerprint, the issuer
// identifier's digits, and primes shared with moduli already certified.
// Numbers are big-endian byte strings (modulus 64..248 bytes, exponent 1..4);
// nothing here prints, throws or allocates, and the caller decides what a
// finding means for the operation (refusals end it, warnings are shown).
#pragma once
#include <cstdint>

#include "crypto/montgomery.h"

enum class KeyFinding : std::uint8_t {
  kNone,
  // Refusals.
  kExponentEven,
  kExponentOne,
  kModulusFirstByteZero,
  kModulusEven,
  kModulusSmallFactor,
  kModulusSquare,
  kModulusClosePrimes,
  kModulusFingerprint,
  kModulusSharesFactor,
  kCheckFailed,  // mbed TLS ran out of memory: refused rather than certified unchecked
  // Warnings.
  kExponentNotStandard,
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

// check_exponent: kExponentEven (0 included), kExponentOne, then the warning
// kExponentNotStandard (neither 3 nor 65537), else kNone. Leading zero bytes
// are allowed (00 00 00 03 is 3).
KeyFinding check_exponent(const std::uint8_t* exponent, int length);

// check_modulus runs the modulus refusals in this order and returns the first
// that applies: first byte zero, even, a prime factor below 2^16, a perfect
// square, Fermat's method within kFermatSteps, the CVE-2017-15361
// fingerprint. kNone when the modulus passes them all. The shared-factor
// check is separate (SharedFactorCheck below), as it needs the store.
KeyFinding check_modulus(const std::uint8_t* modulus, int length);

// check_issuer_id: kIssuerIdNotDecimal when the 4-byte identifier holds a
// nibble A..E anywhere, or an F followed by anything but F (F pads only at
// the end); else kNone.
KeyFinding check_issuer_id(const std::uint8_t issuer_id[4]);

// smallest_small_factor returns the smallest prime below 2^16 that divides
// the modulus (2 included), or 0 when there is none. One pass over the
// modulus per pair of primes, on 32-bit limbs.
std::uint32_t smallest_small_factor(const std::uint8_t* modulus, int length);

// is_perfect_square tells whether the number is the square of an integer.
bool is_perfect_square(const std::uint8_t* number, int length);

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
inline constexpr int kKeptRenewalSerials = 8;
struct SharedFactorCheck {
  MontgomeryModulus modulus;
  MontgomeryLimbs product = {};
  MontgomeryLimbs stored = {};
  std::uint8_t new_modulus[kMontgomeryMaxBytes] = {};
  int new_length = 0;  // without leading zero bytes
  bool ready = false;
  long multiplied = 0;   // stored moduli taken into the product
  long identical = 0;    // stored moduli equal to the new one
  std::uint8_t identical_serials[kKeptRenewalSerials][3] = {};
};

// shared_factor_start prepares the check for a new modulus; false when the
// modulus cannot be worked with (even, below 3, longer than 248 bytes): the
// modulus refusals come first and leave no such modulus.
bool shared_factor_start(SharedFactorCheck& check, const std::uint8_t* modulus, int length);

// shared_factor_add takes one stored modulus and its certificate's serial
// number. Zero moduli (a damaged record) are passed over.
void shared_factor_add(SharedFactorCheck& check, const std::uint8_t* stored, int length,
                       const std::uint8_t serial[3]);

// shared_factor_found runs the one gcd: true when some stored modulus that
// differs from the new one shares a prime with it. The caller then finds
// which with shares_prime_factor, record by record.
bool shared_factor_found(const SharedFactorCheck& check);
