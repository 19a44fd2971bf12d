// Issuer key checks: the arithmetic behind each refusal and warning. Small
// primes and the perfect-power filters come from tables built at compile
// time; the one-off big-number steps (roots, Fermat, Miller-Rabin, gcd) use
// mbed TLS integers; the per-record step of the shared-factor check and the
// product of the primes below 2^24 use the fixed-limb Montgomery code.
#include "crypto/issuer_key_checks.h"

#include <mbedtls/bignum.h>

#include <array>
#include <cstring>

#include "crypto/rsa_raw.h"
#include "crypto/small_prime_product.h"

namespace {

// ---- Small primes ---------------------------------------------------------

constexpr int kSmallPrimeLimit = 1 << 16;
constexpr int kSmallPrimeCount = 6542;  // primes below 2^16

constexpr std::array<std::uint16_t, kSmallPrimeCount> make_small_primes() {
  std::array<bool, kSmallPrimeLimit> composite{};
  std::array<std::uint16_t, kSmallPrimeCount> primes{};
  std::size_t count = 0;
  for (std::size_t i = 2; i < composite.size(); ++i) {
    if (composite[i]) continue;
    primes[count++] = static_cast<std::uint16_t>(i);
    for (std::size_t j = i * i; j < composite.size(); j += i) composite[j] = true;
  }
  return primes;
}
constexpr auto kSmallPrimes = make_small_primes();
static_assert(kSmallPrimes[kSmallPrimeCount - 1] == 65521);

// mod_small returns the big-endian number modulo m (m < 2^32), taking the
// number 32 bits at a time: each step divides a 64-bit value by m.
std::uint32_t mod_small(const std::uint8_t* bytes, int length, std::uint32_t m) {
  std::uint64_t r = 0;
  int i = 0;
  for (; i < length % 4; ++i) r = ((r << 8) | bytes[i]) % m;
  for (; i < length; i += 4) {
    const std::uint32_t word = (static_cast<std::uint32_t>(bytes[i]) << 24) |
                               (static_cast<std::uint32_t>(bytes[i + 1]) << 16) |
                               (static_cast<std::uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
    r = ((r << 32) | word) % m;
  }
  return static_cast<std::uint32_t>(r);
}

// ---- The CVE-2017-15361 fingerprint ----------------------------------------

constexpr int kRocaMaxPrimes = 126;  // the primorial for 1984-bit keys: 2 * 3 * ... * 701
constexpr std::uint32_t kGenerator = 65537;

// Order of 65537 in the multiplicative group modulo each of the first 126
// primes (0 for 2, which the check passes over: every odd N is 1 mod 2).
constexpr std::array<std::uint16_t, kRocaMaxPrimes> make_generator_orders() {
  std::array<std::uint16_t, kRocaMaxPrimes> orders{};
  for (std::size_t i = 1; i < orders.size(); ++i) {
    const std::uint32_t p = kSmallPrimes[i];
    const std::uint32_t g = kGenerator % p;
    std::uint32_t x = g, order = 1;
    while (x != 1) {
      x = x * g % p;
      ++order;
    }
    orders[i] = static_cast<std::uint16_t>(order);
  }
  return orders;
}
constexpr auto kGeneratorOrders = make_generator_orders();
static_assert(kSmallPrimes[38] == 167 && kSmallPrimes[70] == 353 && kSmallPrimes[125] == 701);

// power_mod_small returns base^exponent mod p for p < 2^32.
std::uint32_t power_mod_small(std::uint32_t base, std::uint32_t exponent, std::uint32_t p) {
  std::uint64_t result = 1;
  std::uint64_t b = base % p;
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = result * b % p;
    b = b * b % p;
  }
  return static_cast<std::uint32_t>(result);
}

// The published detectors test the primes 3 to 167, the first 39 primes
// without 2, for keys of every size.
constexpr int kPublishedRocaPrimes = 39;

// ---- Perfect-power filters -------------------------------------------------

// A k-th power is a k-th power residue modulo every prime q = 1 (mod k); a
// number that is not one passes that test for about one such q in k. Each
// prime k gets enough q that a number which is no k-th power passes them all
// with a chance of about 2^-32 at most; only a number that passes is given
// the exact k-th root, so the answer is exact and the root is almost never
// taken.
constexpr int kPowerMaxExponent = 8 * kMontgomeryMaxBytes;  // above the bit length only 0 and 1 are powers
constexpr int kPowerFilterBits = 32;

constexpr bool is_prime_small(std::uint32_t c) {
  if (c < 2) return false;
  for (std::uint32_t d = 2; d * d <= c; ++d) {
    if (c % d == 0) return false;
  }
  return true;
}

constexpr int filters_for(std::uint32_t k) {
  int bits = 0;
  while ((k >> (bits + 1)) != 0) ++bits;  // floor(log2 k): each filter is worth at least this many bits
  return (kPowerFilterBits + bits - 1) / bits;
}

constexpr int count_power_exponents() {
  int count = 0;
  for (std::uint32_t k = 3; k <= kPowerMaxExponent; ++k) count += is_prime_small(k) ? 1 : 0;
  return count;
}
constexpr int kPowerExponents = count_power_exponents();

constexpr int count_power_filters() {
  int count = 0;
  for (std::uint32_t k = 3; k <= kPowerMaxExponent; ++k) count += is_prime_small(k) ? filters_for(k) : 0;
  return count;
}
constexpr int kPowerFilters = count_power_filters();

// Exponent i is exponent[i]; its primes q are modulus[first[i]] up to
// modulus[first[i + 1]], the smallest primes q = 1 (mod k).
struct PowerFilterTable {
  std::array<std::uint16_t, kPowerExponents> exponent{};
  std::array<std::uint16_t, kPowerExponents + 1> first{};
  std::array<std::uint32_t, kPowerFilters> modulus{};
};

constexpr PowerFilterTable make_power_filters() {
  PowerFilterTable table{};
  int e = 0, f = 0;
  for (std::uint32_t k = 3; k <= kPowerMaxExponent; ++k) {
    if (!is_prime_small(k)) continue;
    table.exponent[static_cast<std::size_t>(e)] = static_cast<std::uint16_t>(k);
    table.first[static_cast<std::size_t>(e)] = static_cast<std::uint16_t>(f);
    int wanted = filters_for(k);
    for (std::uint32_t q = 2 * k + 1; wanted > 0; q += 2 * k) {
      if (!is_prime_small(q)) continue;
      table.modulus[static_cast<std::size_t>(f++)] = q;
      --wanted;
    }
    ++e;
  }
  table.first[static_cast<std::size_t>(e)] = static_cast<std::uint16_t>(f);
  return table;
}
constexpr PowerFilterTable kPowerFilterTable = make_power_filters();
static_assert(kPowerFilterTable.exponent[0] == 3 && kPowerFilterTable.modulus[0] == 7);
static_assert(kPowerFilterTable.exponent[kPowerExponents - 1] == 1979);

// passes_power_filters tells whether the number may be a k-th power, for
// the i-th exponent of the table.
bool passes_power_filters(const std::uint8_t* number, int length, int i) {
  const std::uint32_t k = kPowerFilterTable.exponent[static_cast<std::size_t>(i)];
  for (int f = kPowerFilterTable.first[static_cast<std::size_t>(i)];
       f < kPowerFilterTable.first[static_cast<std::size_t>(i) + 1]; ++f) {
    const std::uint32_t q = kPowerFilterTable.modulus[static_cast<std::size_t>(f)];
    const std::uint32_t r = mod_small(number, length, q);
    // r is a k-th power residue exactly when r^((q - 1) / k) = 1 (0 for a multiple of q).
    if (r != 0 && power_mod_small(r, (q - 1) / k, q) != 1) return false;
  }
  return true;
}

// ---- mbed TLS helpers ------------------------------------------------------

// Mpi holds one mbed TLS integer for the length of a scope.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};

// integer_sqrt sets root = floor(sqrt(n)) by Newton's iteration from above.
int integer_sqrt(mbedtls_mpi& root, const mbedtls_mpi& n) {
  if (mbedtls_mpi_cmp_int(&n, 0) == 0) return mbedtls_mpi_lset(&root, 0);
  Mpi x, y;
  // 2^ceil(bits / 2) is at least sqrt(n).
  int ret = mbedtls_mpi_lset(&x.v, 0);
  if (ret == 0) ret = mbedtls_mpi_set_bit(&x.v, (mbedtls_mpi_bitlen(&n) + 1) / 2, 1);
  while (ret == 0) {
    ret = mbedtls_mpi_div_mpi(&y.v, nullptr, &n, &x.v);
    if (ret == 0) ret = mbedtls_mpi_add_mpi(&y.v, &y.v, &x.v);
    if (ret == 0) ret = mbedtls_mpi_shift_r(&y.v, 1);
    if (ret != 0 || mbedtls_mpi_cmp_mpi(&y.v, &x.v) >= 0) break;
    ret = mbedtls_mpi_copy(&x.v, &y.v);
  }
  if (ret == 0) ret = mbedtls_mpi_copy(&root, &x.v);
  return ret;
}

// Quadratic residues modulo 64 * 63 * 65 * 11: a number whose residue is
// not a square modulo one of these factors is no square, which spares the
// square root for all but about 1 in 130 Fermat steps.
constexpr std::uint32_t kSquareFilter = 64U * 63U * 65U * 11U;
template <int M>
constexpr std::array<bool, M> make_squares() {
  std::array<bool, M> squares{};
  for (int i = 0; i < M; ++i) squares[static_cast<std::size_t>(i * i % M)] = true;
  return squares;
}
constexpr auto kSquares64 = make_squares<64>();
constexpr auto kSquares63 = make_squares<63>();
constexpr auto kSquares65 = make_squares<65>();
constexpr auto kSquares11 = make_squares<11>();

// square_root_if_square sets root and square = true when n is a square.
int square_root_if_square(const mbedtls_mpi& n, mbedtls_mpi& root, bool& square) {
  square = false;
  mbedtls_mpi_uint r = 0;
  int ret = mbedtls_mpi_mod_int(&r, &n, kSquareFilter);
  if (ret != 0) return ret;
  if (!kSquares64[r % 64] || !kSquares63[r % 63] || !kSquares65[r % 65] || !kSquares11[r % 11]) return 0;
  Mpi check;
  ret = integer_sqrt(root, n);
  if (ret == 0) ret = mbedtls_mpi_mul_mpi(&check.v, &root, &root);
  if (ret == 0) square = mbedtls_mpi_cmp_mpi(&check.v, &n) == 0;
  return ret;
}

// Fermat outcome of one run, or an mbed TLS failure (memory).
constexpr int kMpiFailed = -2;

int run_fermat(const std::uint8_t* modulus, int length, int max_steps) {
  Mpi n, a, b2, b, step;
  int ret = mbedtls_mpi_read_binary(&n.v, modulus, static_cast<std::size_t>(length));
  if (ret == 0 && mbedtls_mpi_cmp_int(&n.v, 0) == 0) return 0;  // 0 = 0 * 0, no use here
  bool square = false;
  if (ret == 0) ret = square_root_if_square(n.v, a.v, square);
  if (ret != 0) return kMpiFailed;
  if (square) return 0;
  // a = ceil(sqrt(N)), b2 = a^2 - N; each step adds 2a + 1 to b2 and 1 to a.
  ret = integer_sqrt(a.v, n.v);
  if (ret == 0) ret = mbedtls_mpi_add_int(&a.v, &a.v, 1);
  if (ret == 0) ret = mbedtls_mpi_mul_mpi(&b2.v, &a.v, &a.v);
  if (ret == 0) ret = mbedtls_mpi_sub_mpi(&b2.v, &b2.v, &n.v);
  for (int s = 0; ret == 0 && s < max_steps; ++s) {
    ret = square_root_if_square(b2.v, b.v, square);
    if (ret == 0 && square) {
      // N = (a - b)(a + b); a - b = 1 would be the trivial split, far out of reach.
      ret = mbedtls_mpi_sub_mpi(&step.v, &a.v, &b.v);
      if (ret == 0 && mbedtls_mpi_cmp_int(&step.v, 1) > 0) return s;
    }
    if (ret == 0) ret = mbedtls_mpi_add_mpi(&b2.v, &b2.v, &a.v);
    if (ret == 0) ret = mbedtls_mpi_add_mpi(&b2.v, &b2.v, &a.v);
    if (ret == 0) ret = mbedtls_mpi_add_int(&b2.v, &b2.v, 1);
    if (ret == 0) ret = mbedtls_mpi_add_int(&a.v, &a.v, 1);
  }
  return ret == 0 ? -1 : kMpiFailed;
}

// gcd_is_one: 1 when gcd(a, b) = 1, 0 when not, kMpiFailed on failure.
int gcd_is_one(const mbedtls_mpi& a, const mbedtls_mpi& b) {
  Mpi g;
  if (mbedtls_mpi_gcd(&g.v, &a, &b) != 0) return kMpiFailed;
  return mbedtls_mpi_cmp_int(&g.v, 1) == 0 ? 1 : 0;
}

int significant_length(const std::uint8_t* bytes, int length, int& skip) {
  skip = 0;
  while (skip < length && bytes[skip] == 0) ++skip;
  return length - skip;
}

// mpi_power sets x = base^exponent by squaring and multiplying.
int mpi_power(mbedtls_mpi& x, const mbedtls_mpi& base, unsigned exponent) {
  Mpi b;
  int ret = mbedtls_mpi_lset(&x, 1);
  if (ret == 0) ret = mbedtls_mpi_copy(&b.v, &base);
  for (; ret == 0 && exponent != 0; exponent >>= 1) {
    if (exponent & 1) ret = mbedtls_mpi_mul_mpi(&x, &x, &b.v);
    if (ret == 0 && exponent > 1) ret = mbedtls_mpi_mul_mpi(&b.v, &b.v, &b.v);
  }
  return ret;
}

// integer_root sets root = floor(n^(1/k)) for n > 0 and k >= 2 by Newton's
// iteration from above: x' = ((k - 1) x + n / x^(k-1)) / k falls until it
// reaches the root.
int integer_root(mbedtls_mpi& root, const mbedtls_mpi& n, unsigned k) {
  Mpi x, y, power, quotient;
  // 2^ceil(bits / k) is at least the root.
  int ret = mbedtls_mpi_lset(&x.v, 0);
  if (ret == 0) ret = mbedtls_mpi_set_bit(&x.v, (mbedtls_mpi_bitlen(&n) + k - 1) / k, 1);
  while (ret == 0) {
    ret = mpi_power(power.v, x.v, k - 1);
    if (ret == 0) ret = mbedtls_mpi_div_mpi(&quotient.v, nullptr, &n, &power.v);
    if (ret == 0) ret = mbedtls_mpi_mul_int(&y.v, &x.v, k - 1);
    if (ret == 0) ret = mbedtls_mpi_add_mpi(&y.v, &y.v, &quotient.v);
    if (ret == 0) ret = mbedtls_mpi_div_int(&y.v, nullptr, &y.v, static_cast<mbedtls_mpi_sint>(k));
    if (ret != 0 || mbedtls_mpi_cmp_mpi(&y.v, &x.v) >= 0) break;
    ret = mbedtls_mpi_copy(&x.v, &y.v);
  }
  if (ret == 0) ret = mbedtls_mpi_copy(&root, &x.v);
  return ret;
}

// run_perfect_power: the smallest prime k in 3..max_exponent with n = x^k,
// 0 when there is none, kMpiFailed on failure.
int run_perfect_power(const std::uint8_t* number, int length, int max_exponent) {
  Mpi n, root, power;
  for (int i = 0; i < kPowerExponents && kPowerFilterTable.exponent[static_cast<std::size_t>(i)] <= max_exponent;
       ++i) {
    if (!passes_power_filters(number, length, i)) continue;
    const unsigned k = kPowerFilterTable.exponent[static_cast<std::size_t>(i)];
    int ret = mbedtls_mpi_read_binary(&n.v, number, static_cast<std::size_t>(length));
    if (ret == 0 && mbedtls_mpi_cmp_int(&n.v, 0) == 0) return static_cast<int>(k);  // 0 = 0^k
    if (ret == 0) ret = integer_root(root.v, n.v, k);
    if (ret == 0) ret = mpi_power(power.v, root.v, k);
    if (ret != 0) return kMpiFailed;
    if (mbedtls_mpi_cmp_mpi(&power.v, &n.v) == 0) return static_cast<int>(k);
  }
  return 0;
}

// Deterministic bases for Miller-Rabin. A prime passes for every base, so
// the bases cannot make a prime modulus pass the check; the worst a chosen
// composite can do against known bases is be refused as prime.
int miller_rabin_bases(void* state, unsigned char* out, std::size_t length) {
  auto& s = *static_cast<std::uint64_t*>(state);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    out[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  return 0;
}
constexpr int kMillerRabinRounds = 40;

// run_prime: 1 when the odd number is prime, 0 when not, kMpiFailed. The
// base-2 Fermat test on rsa_raw costs one exponentiation at rsa_raw's speed
// and settles every composite but the rare base-2 pseudoprimes; what it
// leaves (every prime among it) goes to mbed TLS's Miller-Rabin test, whose
// answer is the check's.
int run_prime(const std::uint8_t* number, int length) {
  int skip = 0;
  const int significant = significant_length(number, length, skip);
  if (significant == 0 || significant > kRsaMaxBytes) return kMpiFailed;
  number += skip;
  const auto size = static_cast<std::size_t>(significant);
  if (significant == 1 && number[0] <= 3) return number[0] >= 2 ? 1 : 0;
  std::uint8_t two[kRsaMaxBytes] = {};
  std::uint8_t exponent[kRsaMaxBytes];
  std::uint8_t result[kRsaMaxBytes];
  two[size - 1] = 2;
  std::memcpy(exponent, number, size);
  exponent[size - 1] &= 0xFE;  // N - 1 of an odd N
  if (rsa_raw(two, number, significant, exponent, significant, result) != RsaRawResult::kOk) return kMpiFailed;
  bool one = result[size - 1] == 1;
  for (std::size_t i = 0; one && i + 1 < size; ++i) one = result[i] == 0;
  if (!one) return 0;
  // A fresh integer read at its exact length: mbed TLS 2.28 draws its bases
  // as wide as the allocation.
  Mpi n;
  if (mbedtls_mpi_read_binary(&n.v, number, size) != 0) return kMpiFailed;
  std::uint64_t state = 0x4D49'4C4C'4552'5241ULL;
  const int ret = mbedtls_mpi_is_prime_ext(&n.v, kMillerRabinRounds, miller_rabin_bases, &state);
  if (ret == 0) return 1;
  if (ret == MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) return 0;
  return kMpiFailed;
}

// run_small_factor: 1 when a prime below 2^24 divides the number, 0 when
// none does, kMpiFailed.
int run_small_factor(const std::uint8_t* number, int length) {
  int skip = 0;
  const int significant = significant_length(number, length, skip);
  if (significant == 0) return 1;  // 0: every prime divides it
  if ((number[length - 1] & 1) == 0) return 1;
  if (significant > kMontgomeryMaxBytes) return kMpiFailed;
  MontgomeryModulus m;
  if (!montgomery_prepare(m, number, length)) return 0;  // 1 has no prime factor
  MontgomeryLimbs product;
  small_prime_product(product, m);
  std::uint8_t bytes[kMontgomeryMaxBytes];
  montgomery_store(bytes, kMontgomeryMaxBytes, product);
  Mpi p, n;
  if (mbedtls_mpi_read_binary(&p.v, bytes, sizeof bytes) != 0 ||
      mbedtls_mpi_read_binary(&n.v, number + skip, static_cast<std::size_t>(significant)) != 0) {
    return kMpiFailed;
  }
  const int coprime = gcd_is_one(p.v, n.v);
  return coprime == kMpiFailed ? kMpiFailed : 1 - coprime;
}

bool roca_subgroup_holds(const std::uint8_t* modulus, int length, int primes) {
  for (int i = 1; i < primes; ++i) {
    const std::uint32_t p = kSmallPrimes[static_cast<std::size_t>(i)];
    const std::uint32_t r = mod_small(modulus, length, p);
    // In a cyclic group, r lies in the subgroup of order d exactly when r^d = 1.
    if (r == 0 || power_mod_small(r, kGeneratorOrders[static_cast<std::size_t>(i)], p) != 1) return false;
  }
  return true;
}

}  // namespace

bool is_refusal(KeyFinding finding) {
  switch (finding) {
    case KeyFinding::kNone:
    case KeyFinding::kExponentNotStandard:
    case KeyFinding::kExponentLeadingZero:
    case KeyFinding::kIssuerIdNotDecimal:
    case KeyFinding::kModulusAlreadyCertified:
      return false;
    default:
      return true;
  }
}

const char* finding_reason(KeyFinding finding) {
  switch (finding) {
    case KeyFinding::kNone: return "";
    case KeyFinding::kExponentFieldTooLong:
      return "the exponent field is longer than 3 bytes; issuers' exponents are 3 (1 byte: 03) or 65537 "
             "(3 bytes: 010001)";
    case KeyFinding::kExponentEven: return "the exponent is even";
    case KeyFinding::kExponentOne: return "the exponent is 1";
    case KeyFinding::kModulusFirstByteZero:
      return "the modulus starts with a zero byte (it is shorter than its stated length)";
    case KeyFinding::kModulusEven: return "the modulus is even";
    case KeyFinding::kModulusSmallFactor: return "the modulus has a prime factor below 2^24";
    case KeyFinding::kModulusPrime: return "the modulus is prime (its private exponent follows from it at once)";
    case KeyFinding::kModulusSquare: return "the modulus is a perfect square";
    case KeyFinding::kModulusClosePrimes:
      return "the modulus factors by Fermat's method (its two primes are too close together)";
    case KeyFinding::kModulusPerfectPower: return "the modulus is a perfect power (a cube or a higher power)";
    case KeyFinding::kModulusFingerprint:
      return "the modulus has the fingerprint of CVE-2017-15361 (weak key generator)";
    case KeyFinding::kModulusPublishedFingerprint:
      return "the modulus has the fingerprint of CVE-2017-15361 by the published test (primes 3 to 167)";
    case KeyFinding::kModulusSharesFactor:
      return "the modulus shares a prime factor with an issuer key already certified";
    case KeyFinding::kModulusSharesCaFactor: return "the modulus shares a prime factor with a CA key";
    case KeyFinding::kCheckFailed: return "the key could not be checked (out of memory)";
    case KeyFinding::kExponentNotStandard: return "the exponent is neither 3 nor 65537";
    case KeyFinding::kExponentLeadingZero:
      return "the exponent field starts with a zero byte (3 is written 03, 65537 is 010001)";
    case KeyFinding::kIssuerIdNotDecimal: return "the issuer identifier holds a digit that is not decimal";
    case KeyFinding::kModulusAlreadyCertified: return "the same modulus is already certified";
  }
  return "";
}

KeyFinding check_exponent(const std::uint8_t* exponent, int length) {
  if (length > 3) return KeyFinding::kExponentFieldTooLong;
  std::uint32_t e = 0;
  for (int i = 0; i < length; ++i) e = (e << 8) | exponent[i];
  if (e % 2 == 0) return KeyFinding::kExponentEven;
  if (e == 1) return KeyFinding::kExponentOne;
  if (e != 3 && e != 65537) return KeyFinding::kExponentNotStandard;
  if (exponent[0] == 0) return KeyFinding::kExponentLeadingZero;
  return KeyFinding::kNone;
}

KeyFinding check_issuer_id(const std::uint8_t issuer_id[4]) {
  bool padding = false;
  for (int i = 0; i < 8; ++i) {
    const int nibble = (issuer_id[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
    if (nibble == 0x0F) {
      padding = true;
    } else if (padding || nibble > 9) {
      return KeyFinding::kIssuerIdNotDecimal;
    }
  }
  return KeyFinding::kNone;
}

std::uint32_t smallest_small_factor(const std::uint8_t* modulus, int length) {
  // Two primes below 2^16 multiply to below 2^32: one pass serves the pair.
  for (int i = 0; i < kSmallPrimeCount; i += 2) {
    const std::uint32_t p = kSmallPrimes[static_cast<std::size_t>(i)];
    const std::uint32_t q = i + 1 < kSmallPrimeCount ? kSmallPrimes[static_cast<std::size_t>(i) + 1] : 1;
    const std::uint32_t r = mod_small(modulus, length, p * q);
    if (r % p == 0) return p;
    if (q != 1 && r % q == 0) return q;
  }
  return 0;
}

bool has_small_prime_factor(const std::uint8_t* number, int length) {
  return run_small_factor(number, length) == 1;
}

bool is_prime(const std::uint8_t* number, int length) {
  if (length <= 0) return false;
  if ((number[length - 1] & 1) == 0) {  // only 2 among the even numbers
    int skip = 0;
    return significant_length(number, length, skip) == 1 && number[length - 1] == 2;
  }
  return run_prime(number, length) == 1;
}

bool is_perfect_square(const std::uint8_t* number, int length) {
  Mpi n, root;
  bool square = false;
  if (mbedtls_mpi_read_binary(&n.v, number, static_cast<std::size_t>(length)) != 0) return false;
  if (square_root_if_square(n.v, root.v, square) != 0) return false;
  return square;
}

int fermat_steps(const std::uint8_t* modulus, int length, int max_steps) {
  const int steps = run_fermat(modulus, length, max_steps);
  return steps == kMpiFailed ? -1 : steps;
}

int perfect_power_exponent(const std::uint8_t* number, int length, int max_exponent) {
  const int k = run_perfect_power(number, length, max_exponent);
  return k == kMpiFailed ? 0 : k;
}

int roca_primorial_primes(int length) {
  if (length * 8 <= 960) return 39;
  if (length * 8 <= 1952) return 71;
  return kRocaMaxPrimes;
}

bool has_roca_fingerprint(const std::uint8_t* modulus, int length) {
  return roca_subgroup_holds(modulus, length, roca_primorial_primes(length));
}

bool has_published_roca_fingerprint(const std::uint8_t* modulus, int length) {
  return roca_subgroup_holds(modulus, length, kPublishedRocaPrimes);
}

KeyFinding check_modulus(const std::uint8_t* modulus, int length) {
  if (length <= 0 || modulus[0] == 0) return KeyFinding::kModulusFirstByteZero;
  if (length > kMontgomeryMaxBytes) return KeyFinding::kCheckFailed;
  if ((modulus[length - 1] & 1) == 0) return KeyFinding::kModulusEven;
  const int small = run_small_factor(modulus, length);
  if (small == kMpiFailed) return KeyFinding::kCheckFailed;
  if (small == 1) return KeyFinding::kModulusSmallFactor;
  const int prime = run_prime(modulus, length);
  if (prime == kMpiFailed) return KeyFinding::kCheckFailed;
  if (prime == 1) return KeyFinding::kModulusPrime;
  const int steps = run_fermat(modulus, length, kFermatSteps);
  if (steps == kMpiFailed) return KeyFinding::kCheckFailed;
  if (steps >= 0) return is_perfect_square(modulus, length) ? KeyFinding::kModulusSquare
                                                            : KeyFinding::kModulusClosePrimes;
  // With no prime factor below 2^24, a root x of N = x^k is at least 2^24,
  // so k is at most bits / 24: 82 for 1984 bits instead of every prime up to 1984.
  int bits = 8 * length;
  for (std::uint8_t top = modulus[0]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
  const int power = run_perfect_power(modulus, length, bits / 24);
  if (power == kMpiFailed) return KeyFinding::kCheckFailed;
  if (power > 0) return KeyFinding::kModulusPerfectPower;
  if (has_roca_fingerprint(modulus, length)) return KeyFinding::kModulusFingerprint;
  if (has_published_roca_fingerprint(modulus, length)) return KeyFinding::kModulusPublishedFingerprint;
  return KeyFinding::kNone;
}

bool shares_prime_factor(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length) {
  Mpi x, y;
  if (mbedtls_mpi_read_binary(&x.v, a, static_cast<std::size_t>(a_length)) != 0 ||
      mbedtls_mpi_read_binary(&y.v, b, static_cast<std::size_t>(b_length)) != 0) {
    return true;  // cannot tell: the caller refuses rather than certify blind
  }
  return gcd_is_one(x.v, y.v) != 1;
}

namespace {

// multiply_batch multiplies the waiting stored moduli into the lanes, lanes
// left empty by 1: every lane takes one R^-1 whatever it held.
void multiply_batch(IfmaLanes& lanes, IfmaLanes& batch, int batched, const IfmaModulus& m, long& powers) {
  for (int k = batched; k < kIfmaLanes; ++k) {
    for (int j = 0; j < kIfmaLimbs; ++j) batch.limb[j][k] = j == 0 ? 1 : 0;
  }
  ifma_multiply_lanes(lanes, lanes, batch, m);
  powers += kIfmaLanes;
}

// batch_filled counts one more lane of the batch and multiplies the batch
// into the lanes once all eight are there.
void batch_filled(SharedFactorCheck& check) {
  if (++check.batched == kIfmaLanes) {
    multiply_batch(check.lanes, check.batch, check.batched, check.ifma_modulus, check.ifma_powers);
    check.batched = 0;
  }
}

// take_factor multiplies x (below 2^1984) into the check's product.
void take_factor(SharedFactorCheck& check, const MontgomeryLimbs x) {
  if (check.path == SharedFactorPath::kPortable) {
    montgomery_multiply(check.product, check.product, x, check.modulus);
    ++check.portable_powers;
    return;
  }
  ifma_set_lane(check.batch, check.batched, x);
  batch_filled(check);
}

// fold gives the check's product as one number below N on 64-bit limbs,
// and the counts of each path's R^-1 that it carries. The IFMA path's lanes
// (each below 2N) are reduced below N and multiplied together on the
// portable path: seven Montgomery products per fold, and one batch.
void fold(const SharedFactorCheck& check, MontgomeryLimbs out, long& portable_powers, long& ifma_powers) {
  portable_powers = check.portable_powers;
  ifma_powers = check.ifma_powers;
  if (check.path == SharedFactorPath::kPortable) {
    std::memcpy(out, check.product, sizeof(MontgomeryLimbs));
    return;
  }
  IfmaLanes lanes = check.lanes;
  if (check.batched > 0) {
    IfmaLanes batch = check.batch;
    multiply_batch(lanes, batch, check.batched, check.ifma_modulus, ifma_powers);
  }
  MontgomeryLimbs x;
  for (int k = 0; k < kIfmaLanes; ++k) {
    ifma_reduce_lane(lanes, k, check.ifma_modulus);
    if (k == 0) {
      ifma_get_lane(out, lanes, 0);
      continue;
    }
    ifma_get_lane(x, lanes, k);
    montgomery_multiply(out, out, x, check.modulus);
    ++portable_powers;
  }
}

}  // namespace

SharedFactorPath shared_factor_path() {
  return ifma_supported() ? SharedFactorPath::kIfma : SharedFactorPath::kPortable;
}

const char* shared_factor_path_name(SharedFactorPath path) {
  return path == SharedFactorPath::kIfma ? "avx512-ifma" : "portable";
}

bool shared_factor_start(SharedFactorCheck& check, const std::uint8_t* modulus, int length) {
  return shared_factor_start_on(check, modulus, length, shared_factor_path());
}

bool shared_factor_start_on(SharedFactorCheck& check, const std::uint8_t* modulus, int length,
                            SharedFactorPath path) {
  check = SharedFactorCheck{};
  if (path == SharedFactorPath::kIfma && !ifma_supported()) return false;
  int skip = 0;
  const int significant = significant_length(modulus, length, skip);
  if (!montgomery_prepare(check.modulus, modulus, length)) return false;
  std::memcpy(check.new_modulus, modulus + skip, static_cast<std::size_t>(significant));
  check.new_length = significant;
  check.path = path;
  check.product[0] = 1;
  if (path == SharedFactorPath::kIfma) {
    ifma_prepare(check.ifma_modulus, check.modulus);
    ifma_set_one(check.lanes);
  }
  check.ready = true;
  return true;
}

void shared_factor_add(SharedFactorCheck& check, const std::uint8_t* stored, int length,
                       const std::uint8_t serial[3]) {
  if (!check.ready) return;
  int skip = 0;
  const int significant = significant_length(stored, length, skip);
  if (significant == 0 || significant > kMontgomeryMaxBytes) return;
  if (significant == check.new_length &&
      std::memcmp(stored + skip, check.new_modulus, static_cast<std::size_t>(significant)) == 0) {
    if (check.identical < kKeptRenewalSerials) std::memcpy(check.identical_serials[check.identical], serial, 3);
    ++check.identical;
    return;
  }
  if (check.path == SharedFactorPath::kIfma) {
    ifma_load_lane(check.batch, check.batched, stored + skip, significant);
    batch_filled(check);
  } else {
    montgomery_load(check.stored, stored + skip, significant);
    take_factor(check, check.stored);
  }
  ++check.multiplied;
}

void shared_factor_restart(SharedFactorCheck& check) {
  std::memset(check.product, 0, sizeof check.product);
  check.product[0] = 1;
  ifma_set_one(check.lanes);
  check.batched = 0;
  check.portable_powers = 0;
  check.ifma_powers = 0;
  check.multiplied = 0;
  check.identical = 0;
}

bool shared_factor_merge(SharedFactorCheck& whole, const SharedFactorCheck& part) {
  if (!whole.ready || !part.ready || whole.new_length != part.new_length ||
      std::memcmp(whole.new_modulus, part.new_modulus, static_cast<std::size_t>(whole.new_length)) != 0) {
    return false;
  }
  // The part's product is one more factor of the whole's, whichever paths
  // the two run; the powers of 2 each carries add up.
  MontgomeryLimbs factor;
  long portable_powers = 0, ifma_powers = 0;
  fold(part, factor, portable_powers, ifma_powers);
  take_factor(whole, factor);
  whole.portable_powers += portable_powers;
  whole.ifma_powers += ifma_powers;
  for (long i = 0; i < part.identical && i < kKeptRenewalSerials; ++i) {
    if (whole.identical + i < kKeptRenewalSerials) {
      std::memcpy(whole.identical_serials[whole.identical + i], part.identical_serials[i], 3);
    }
  }
  whole.multiplied += part.multiplied;
  whole.identical += part.identical;
  return true;
}

bool shared_factor_found(const SharedFactorCheck& check) {
  if (!check.ready) return true;  // never started: nothing may be certified on it
  if (check.multiplied == 0) return false;
  MontgomeryLimbs folded;
  long portable_powers = 0, ifma_powers = 0;
  fold(check, folded, portable_powers, ifma_powers);
  std::uint8_t product[kMontgomeryMaxBytes];
  montgomery_store(product, kMontgomeryMaxBytes, folded);
  Mpi p, n;
  if (mbedtls_mpi_read_binary(&p.v, product, sizeof product) != 0 ||
      mbedtls_mpi_read_binary(&n.v, check.new_modulus, static_cast<std::size_t>(check.new_length)) != 0) {
    return true;
  }
  // gcd(0, N) = N: a stored multiple of N, or one prime of N in each of two stored moduli.
  return gcd_is_one(p.v, n.v) != 1;
}

bool shared_factor_product(const SharedFactorCheck& check, std::uint8_t* out) {
  if (!check.ready) return false;
  MontgomeryLimbs folded;
  long powers[2] = {0, 0};
  fold(check, folded, powers[0], powers[1]);
  std::uint8_t bytes[kMontgomeryMaxBytes];
  montgomery_store(bytes, kMontgomeryMaxBytes, folded);
  // The product carries R^-powers for each path's R: times (R mod N)^powers
  // undoes it, with exponents no longer than the count of Montgomery products.
  Mpi p, n;
  if (mbedtls_mpi_read_binary(&p.v, bytes, sizeof bytes) != 0 ||
      mbedtls_mpi_read_binary(&n.v, check.new_modulus, static_cast<std::size_t>(check.new_length)) != 0) {
    return false;
  }
  const int r_bits[2] = {8 * kMontgomeryMaxBytes, kIfmaRBits};
  for (int k = 0; k < 2; ++k) {
    Mpi r, e, power;
    if (mbedtls_mpi_lset(&r.v, 1) != 0 || mbedtls_mpi_shift_l(&r.v, static_cast<std::size_t>(r_bits[k])) != 0 ||
        mbedtls_mpi_mod_mpi(&r.v, &r.v, &n.v) != 0 || mbedtls_mpi_lset(&e.v, powers[k]) != 0 ||
        mbedtls_mpi_exp_mod(&power.v, &r.v, &e.v, &n.v, nullptr) != 0 ||
        mbedtls_mpi_mul_mpi(&p.v, &p.v, &power.v) != 0 || mbedtls_mpi_mod_mpi(&p.v, &p.v, &n.v) != 0) {
      return false;
    }
  }
  return mbedtls_mpi_write_binary(&p.v, out, static_cast<std::size_t>(check.new_length)) == 0;
}
