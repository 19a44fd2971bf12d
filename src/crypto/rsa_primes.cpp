// The prime search behind generate_rsa_key_pair. Each random start costs one
// remainder per sieving prime, taken by multiplication (no division), after
// which crossing off the window is a few stores per prime; a survivor then
// meets a base-2 Fermat test on the constant-time exponentiation of rsa_raw
// (more than twice as fast as mbed TLS's), which throws out nearly every
// composite, and only what passes it goes to mbed TLS's Miller-Rabin test.
// Everything derived from a candidate is wiped before the search returns.
#include "crypto/rsa_primes.h"

#include <array>
#include <cstddef>
#include <cstring>

#include <mbedtls/platform_util.h>

#include "crypto/rsa_raw.h"

namespace {

using Wide = unsigned __int128;

// A sieving prime with what reducing modulo it takes. magic is
// floor(2^64 / p) + 1: for x < p 2^32 the quotient x / p is the high half
// of x * magic, because the error, below x / 2^64 < 2^-16, stays under 1 / p.
// half is (p + 1) / 2, the inverse of 2 modulo p.
struct SievePrime {
  std::uint64_t magic;
  std::uint32_t p;
  std::uint32_t half;
};
static_assert(kSievePrimeBound <= 1u << 16, "the remainders by multiplication need primes below 2^16");

// Primes are reduced in groups: the group's remainders are independent
// chains of multiplications, which the processor overlaps.
constexpr int kGroup = 8;

constexpr int count_odd_primes_below(std::uint32_t bound) {
  int count = 0;
  for (std::uint32_t c = 3; c < bound; c += 2) {
    bool prime = true;
    for (std::uint32_t d = 3; d * d <= c && prime; d += 2) prime = c % d != 0;
    count += prime ? 1 : 0;
  }
  return count;
}
constexpr int kSievePrimeCount = count_odd_primes_below(kSievePrimeBound);
constexpr int kSieveTableSize = (kSievePrimeCount + kGroup - 1) / kGroup * kGroup;

// The table's tail past the last prime repeats it, which crosses off nothing new.
constexpr std::array<SievePrime, kSieveTableSize> make_sieve_primes() {
  std::array<SievePrime, kSieveTableSize> table{};
  int count = 0;
  for (std::uint32_t c = 3; c < kSievePrimeBound; c += 2) {
    bool prime = true;
    for (std::uint32_t d = 3; d * d <= c && prime; d += 2) prime = c % d != 0;
    if (prime) table[static_cast<std::size_t>(count++)] = {~std::uint64_t{0} / c + 1, c, (c + 1) / 2};
  }
  while (count < kSieveTableSize) {
    table[static_cast<std::size_t>(count)] = table[static_cast<std::size_t>(count - 1)];
    ++count;
  }
  return table;
}
constexpr auto kSievePrimes = make_sieve_primes();
static_assert(kSievePrimes[0].p == 3 && kSievePrimes[kSievePrimeCount - 1].p == 65521);

inline std::uint64_t reduce(std::uint64_t x, const SievePrime& s) {
  const auto quotient = static_cast<std::uint64_t>((static_cast<Wide>(x) * s.magic) >> 64);
  return x - quotient * s.p;
}

// Rounds of mbed TLS's Miller-Rabin test, with random bases, for a prime of
// at least the given size: enough that a random odd composite of that size
// passes them all with a chance below 2^-112 by the average-case bound for
// random candidates. That is as many as the rounds commonly required for
// RSA primes (7 at 512 bits, 5 at 1024) or more; smaller numbers need more
// rounds, so each row holds down to the next one.
struct RoundsRow {
  int bits;
  int rounds;
};
constexpr RoundsRow kMillerRabinRounds[] = {
    {992, 5}, {768, 6}, {704, 7}, {640, 8}, {576, 9}, {512, 10}, {384, 13}, {256, 22}, {128, 36}, {64, 50},
};

// A thousand windows of 4096 odd numbers without a prime that fits would
// take a broken generator; the search ends there rather than never.
constexpr int kMaxWindows = 1000;

// Search holds everything a search derives from its candidates, wiped on
// every way out.
struct Search {
  std::uint8_t start[kRsaPrimeMaxBytes];
  std::uint8_t candidate[kRsaPrimeMaxBytes];
  std::uint8_t minus_one[kRsaPrimeMaxBytes];
  std::uint8_t power[kRsaPrimeMaxBytes];
  std::uint8_t passed[kSieveWindow];
  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() { mbedtls_platform_zeroize(this, sizeof *this); }
};

// Remainders holds what the sieve derives from a start: the start as 32-bit
// words, most significant first, and a group's remainders.
struct Remainders {
  std::uint32_t words[kRsaPrimeMaxBytes / 4 + 1] = {};
  std::uint64_t r[kGroup] = {};
  Remainders() = default;
  Remainders(const Remainders&) = delete;
  Remainders& operator=(const Remainders&) = delete;
  ~Remainders() { mbedtls_platform_zeroize(this, sizeof *this); }
};

// advance adds step to the big-endian number x of length bytes; false when
// the sum no longer fits in the top bits of its leading byte.
bool advance(std::uint8_t* x, int length, std::uint32_t step, int top) {
  for (int i = length - 1; i >= 0 && step != 0; --i) {
    const std::uint32_t sum = x[i] + (step & 0xFF);
    x[i] = static_cast<std::uint8_t>(sum);
    step = (step >> 8) + (sum >> 8);
    if (i == 0 && step != 0) return false;
  }
  return top == 8 || (x[0] >> top) == 0;
}

bool is_one(const std::uint8_t* x, int length) {
  std::uint8_t other = static_cast<std::uint8_t>(x[length - 1] ^ 1);
  for (int i = 0; i + 1 < length; ++i) other |= x[i];
  return other == 0;
}

// fits_exponent tells whether gcd(prime - 1, e) = 1: the sieve's condition
// once more, on the prime itself and by mbed TLS's arithmetic.
int fits_exponent(const mbedtls_mpi& prime, std::uint32_t e, bool& fits) {
  mbedtls_mpi less, exponent, divisor;
  mbedtls_mpi_init(&less);
  mbedtls_mpi_init(&exponent);
  mbedtls_mpi_init(&divisor);
  int ret = mbedtls_mpi_sub_int(&less, &prime, 1);
  if (ret == 0) ret = mbedtls_mpi_lset(&exponent, static_cast<mbedtls_mpi_sint>(e));
  if (ret == 0) ret = mbedtls_mpi_gcd(&divisor, &less, &exponent);
  fits = ret == 0 && mbedtls_mpi_cmp_int(&divisor, 1) == 0;
  mbedtls_mpi_free(&less);
  mbedtls_mpi_free(&exponent);
  mbedtls_mpi_free(&divisor);
  return ret;
}

}  // namespace

ExponentFactors exponent_factors(std::uint32_t e) {
  ExponentFactors f;
  f.value = e;
  std::uint32_t rest = e;
  for (std::uint32_t d = 3; d <= rest / d; d += 2) {
    if (rest % d != 0) continue;
    f.primes[f.count++] = d;
    while (rest % d == 0) rest /= d;
  }
  if (rest > 1) f.primes[f.count++] = rest;
  return f;
}

bool sieve_window(const std::uint8_t* start, int length, const ExponentFactors& exponent, std::uint8_t* passed,
                  int window) {
  if (length < 1 || length > kRsaPrimeMaxBytes || window < 1 || window > kSieveWindow) return false;
  // The first word takes the bytes beyond a multiple of four.
  Remainders m;
  std::uint32_t* words = m.words;
  std::uint64_t* r = m.r;
  int count = 0;
  for (int i = 0; i < length; ++i) {
    if (i == 0 || (length - i) % 4 == 0) ++count;
    words[count - 1] = words[count - 1] << 8 | start[i];
  }
  std::memset(passed, 1, static_cast<std::size_t>(window));

  // start + 2k is a multiple of p when 2k = -r, that is k = (p - r) / 2 mod p.
  for (int g = 0; g < kSieveTableSize; g += kGroup) {
    const SievePrime* group = &kSievePrimes[static_cast<std::size_t>(g)];
    for (int j = 0; j < kGroup; ++j) r[j] = 0;
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < kGroup; ++j) r[j] = reduce(r[j] << 32 | words[i], group[j]);
    }
    for (int j = 0; j < kGroup; ++j) {
      const std::uint32_t p = group[j].p;
      for (auto k = static_cast<std::uint32_t>(reduce((p - r[j]) * group[j].half, group[j]));
           k < static_cast<std::uint32_t>(window); k += p)
        passed[k] = 0;
    }
  }
  // p - 1 shares the factor f with e when start + 2k = 1 mod f.
  for (int i = 0; i < exponent.count; ++i) {
    const std::uint64_t f = exponent.primes[i];
    std::uint64_t rf = 0;
    for (int w = 0; w < count; ++w) rf = (rf << 32 | words[w]) % f;
    for (std::uint64_t k = (1 + f - rf) % f * ((f + 1) / 2) % f; k < static_cast<std::uint64_t>(window); k += f)
      passed[k] = 0;
  }
  return true;
}

int miller_rabin_rounds(int bits) {
  for (const RoundsRow& row : kMillerRabinRounds) {
    if (bits >= row.bits) return row.rounds;
  }
  return kMillerRabinRounds[std::size(kMillerRabinRounds) - 1].rounds;
}

namespace {

// search_prime is generate_rsa_prime with mbed TLS's number for its result.
int search_prime(mbedtls_mpi& prime, int bits, const ExponentFactors& exponent, mbedtls_ctr_drbg_context& drbg) {
  if (bits < 64 || bits > 8 * kRsaPrimeMaxBytes) return MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
  const int length = (bits + 7) / 8;
  const int top = bits - 8 * (length - 1);  // bits of the leading byte, 1 to 8
  const int rounds = miller_rabin_rounds(bits);
  std::uint8_t two[kRsaPrimeMaxBytes] = {};
  two[length - 1] = 2;

  Search s;
  for (int draw = 0; draw < kMaxWindows; ++draw) {
    int ret = mbedtls_ctr_drbg_random(&drbg, s.start, static_cast<std::size_t>(length));
    if (ret != 0) return ret;
    s.start[0] = static_cast<std::uint8_t>(s.start[0] & (0xFF >> (8 - top)));
    if (top >= 2) {
      s.start[0] = static_cast<std::uint8_t>(s.start[0] | 3 << (top - 2));
    } else {
      s.start[0] |= 1;
      s.start[1] |= 0x80;
    }
    s.start[length - 1] |= 1;
    if (!sieve_window(s.start, length, exponent, s.passed, kSieveWindow)) return MBEDTLS_ERR_MPI_BAD_INPUT_DATA;

    std::memcpy(s.candidate, s.start, static_cast<std::size_t>(length));
    int at = 0;
    for (int k = 0; k < kSieveWindow; ++k) {
      if (s.passed[k] == 0) continue;
      if (!advance(s.candidate, length, static_cast<std::uint32_t>(2 * (k - at)), top)) break;
      at = k;
      // Base-2 Fermat test: 2^(c-1) = 1 mod c for every prime c.
      std::memcpy(s.minus_one, s.candidate, static_cast<std::size_t>(length));
      s.minus_one[length - 1] ^= 1;
      if (rsa_raw(two, s.candidate, length, s.minus_one, length, s.power) != RsaRawResult::kOk)
        return MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
      if (!is_one(s.power, length)) continue;

      ret = mbedtls_mpi_read_binary(&prime, s.candidate, static_cast<std::size_t>(length));
      if (ret == 0) ret = mbedtls_mpi_is_prime_ext(&prime, rounds, mbedtls_ctr_drbg_random, &drbg);
      if (ret == MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) continue;
      bool fits = false;
      if (ret == 0) ret = fits_exponent(prime, exponent.value, fits);
      if (ret != 0 || fits) return ret;
    }
  }
  return MBEDTLS_ERR_MPI_NOT_ACCEPTABLE;
}

}  // namespace

CryptoResult generate_rsa_prime(mbedtls_mpi& prime, int bits, const ExponentFactors& exponent,
                                mbedtls_ctr_drbg_context& drbg) {
  return crypto_result(search_prime(prime, bits, exponent, drbg), ResultCode::kKeyGenerationFailed);
}
