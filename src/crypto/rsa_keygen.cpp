// RSA key pairs for new CA keys on mbed TLS. Each pair gets its own
// CTR_DRBG seeded from the operating system's entropy, and the private
// exponent handed back is e^-1 mod (p-1)(q-1), not mbed TLS's mod lcm.
// The steps are those of mbedtls_rsa_gen_key and mbedtls_mpi_gen_prime, with
// two changes for speed that leave what is accepted as it was: a prime p with
// gcd(e, p-1) != 1 is replaced alone (mbed TLS draws both primes again, which
// for e = 3 is three pairs out of four), and a candidate prime must pass a
// base-2 Fermat test on rsa_raw's constant-time exponentiation before mbed
// TLS's own primality test is run on it: most candidates are composite, and
// mbed TLS's exponentiation is over twice as slow and depends on the secret.
#include "crypto/rsa_keygen.h"

#include <array>
#include <climits>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "crypto/rsa_raw.h"
#include "crypto/secret.h"

namespace {

// Separates this generator's DRBG output from any other user of the library.
constexpr unsigned char kPersonalization[] = "sigilmaker CA key pair";

// refused tells the parameters that get kRsaBadInput before mbed TLS is asked.
// An even exponent admits no key pair, and mbed TLS would draw primes for it
// forever; the exponent is kept within an int as mbed TLS's own generator
// takes it; outputs are whole bytes.
bool refused(int bits, std::uint32_t e) {
  return e < 3 || e % 2 == 0 || e > static_cast<std::uint32_t>(INT_MAX) || bits < 128 || bits % 8 != 0;
}

// Numbers of one generation, freed (and so zeroized) together.
struct Numbers {
  mbedtls_mpi n, p, q, e, p1, q1, phi, g, lcm, d, t;
  Numbers() {
    for (mbedtls_mpi* x : all()) mbedtls_mpi_init(x);
  }
  ~Numbers() {
    for (mbedtls_mpi* x : all()) mbedtls_mpi_free(x);
  }
  Numbers(const Numbers&) = delete;
  Numbers& operator=(const Numbers&) = delete;
  std::array<mbedtls_mpi*, 11> all() { return {&n, &p, &q, &e, &p1, &q1, &phi, &g, &lcm, &d, &t}; }
};

// Odd primes below 1000, the trial divisors mbed TLS uses too.
constexpr auto kSmallPrimes = [] {
  std::array<int, 167> primes{};
  int count = 0;
  for (int n = 3; n < 1000; n += 2) {
    bool prime = true;
    for (int d = 3; d * d <= n && prime; d += 2) prime = n % d != 0;
    if (prime) primes[static_cast<std::size_t>(count++)] = n;
  }
  return primes;
}();
static_assert(kSmallPrimes.back() == 997);

// miller_rabin_rounds is mbedtls_mpi_gen_prime's number of rounds: error
// below 2^-80 (HAC table 4.4), or 2^-100 with low_error (HAC fact 4.48).
int miller_rabin_rounds(int bits, bool low_error) {
  if (!low_error) {
    return bits >= 1300 ? 2 : bits >= 850 ? 3 : bits >= 650 ? 4 : bits >= 350 ? 8 : bits >= 250 ? 12 : bits >= 150 ? 18 : 27;
  }
  return bits >= 1450 ? 4 : bits >= 1150 ? 5 : bits >= 1000 ? 6 : bits >= 850 ? 7 : bits >= 750 ? 8 : bits >= 500 ? 13
         : bits >= 250 ? 28 : bits >= 150 ? 40 : 51;
}

// The smallest top limb of a candidate: ceil(2^63.5), so that the product of
// two primes of `bits` bits has 2 * bits bits (FIPS 186-4 B.3.3 steps 4.4, 5.5).
constexpr std::uint64_t kTopLimbFloor = 0xB504F333F9DE6485;

// fermat_base_2 is false when 2^(x-1) mod x != 1, which proves x composite.
// x is secret (a candidate prime), hence rsa_raw. Beyond rsa_raw's 248
// bytes it answers true and leaves the decision to mbed TLS.
bool fermat_base_2(const mbedtls_mpi& x, mbedtls_mpi& x_minus_1) {
  const std::size_t length = mbedtls_mpi_size(&x);
  if (length > static_cast<std::size_t>(kRsaMaxBytes)) return true;
  Secret<kRsaMaxBytes> modulus, exponent, power;
  std::uint8_t two[kRsaMaxBytes] = {};
  two[length - 1] = 2;
  const int n = static_cast<int>(length);
  if (mbedtls_mpi_sub_int(&x_minus_1, &x, 1) != 0 || mbedtls_mpi_write_binary(&x, modulus.data(), length) != 0 ||
      mbedtls_mpi_write_binary(&x_minus_1, exponent.data(), length) != 0 ||
      rsa_raw(two, modulus.data(), n, exponent.data(), n, power.data()) != 0) {
    return true;
  }
  bool one = power.bytes[length - 1] == 1;
  for (std::size_t i = 0; i + 1 < length; ++i) one = one && power.bytes[i] == 0;
  return one;
}

// probable_prime is mbedtls_mpi_gen_prime (without its DH option): a fresh
// random candidate of `bits` bits each time, kept only when mbed TLS's
// primality test with its number of rounds accepts it. Trial division and
// the Fermat test only throw out composites sooner. t is scratch.
int probable_prime(mbedtls_mpi& x, mbedtls_mpi& t, int bits, bool low_error, mbedtls_ctr_drbg_context& drbg) {
  const int rounds = miller_rabin_rounds(bits, low_error);
  const auto limbs = static_cast<std::size_t>((bits + 63) / 64);
  for (;;) {
    int ret = mbedtls_mpi_fill_random(&x, limbs * 8, mbedtls_ctr_drbg_random, &drbg);
    std::uint8_t top[8] = {};
    if (ret == 0) ret = mbedtls_mpi_copy(&t, &x);
    if (ret == 0) ret = mbedtls_mpi_shift_r(&t, (limbs - 1) * 64);
    if (ret == 0) ret = mbedtls_mpi_write_binary(&t, top, sizeof top);
    if (ret != 0) return ret;
    std::uint64_t top_limb = 0;
    for (std::uint8_t b : top) top_limb = top_limb << 8 | b;
    mbedtls_platform_zeroize(top, sizeof top);
    if (top_limb < kTopLimbFloor) continue;
    ret = mbedtls_mpi_shift_r(&x, limbs * 64 - static_cast<std::size_t>(bits));
    if (ret == 0) ret = mbedtls_mpi_set_bit(&x, 0, 1);
    if (ret != 0) return ret;

    bool composite = false;
    for (int p : kSmallPrimes) {
      mbedtls_mpi_uint r = 1;
      if ((ret = mbedtls_mpi_mod_int(&r, &x, p)) != 0) return ret;
      if (r == 0) {
        composite = true;  // x is far above 997, so a divisor proves it
        break;
      }
    }
    if (composite || !fermat_base_2(x, t)) continue;
    ret = mbedtls_mpi_is_prime_ext(&x, rounds, mbedtls_ctr_drbg_random, &drbg);
    if (ret != MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) return ret;
  }
}

// draw_prime sets prime to a fresh probable prime of `bits` bits whose
// prime - 1 (left in prime_minus_1) is coprime to e, drawing again as long as
// it is not. g is scratch. Above 1024-bit keys, mbedtls_rsa_gen_key asks
// for primes with the lower error rate, and so do we.
int draw_prime(mbedtls_mpi& prime, mbedtls_mpi& prime_minus_1, mbedtls_mpi& g, const mbedtls_mpi& e, int key_bits,
               mbedtls_ctr_drbg_context& drbg) {
  for (;;) {
    int ret = probable_prime(prime, g, (key_bits + 1) / 2, key_bits > 1024, drbg);
    if (ret == 0) ret = mbedtls_mpi_sub_int(&prime_minus_1, &prime, 1);
    if (ret == 0) ret = mbedtls_mpi_gcd(&g, &e, &prime_minus_1);
    if (ret != 0 || mbedtls_mpi_cmp_int(&g, 1) == 0) return ret;
  }
}

// generate draws p and q until they make a key pair of `bits` bits with the
// checks of mbedtls_rsa_gen_key (FIPS 186-4 B.3.1 and B.3.3), and leaves n
// and d = e^-1 mod (p-1)(q-1) in x.
int generate(Numbers& x, int bits, mbedtls_ctr_drbg_context& drbg) {
  for (;;) {
    int ret = draw_prime(x.p, x.p1, x.g, x.e, bits, drbg);
    // p and q at least 2^(bits/2 - 100) apart (B.3.3 step 5.4): q is drawn again.
    do {
      if (ret == 0) ret = draw_prime(x.q, x.q1, x.g, x.e, bits, drbg);
      if (ret == 0) ret = mbedtls_mpi_sub_mpi(&x.t, &x.p, &x.q);
    } while (ret == 0 && mbedtls_mpi_bitlen(&x.t) <= static_cast<std::size_t>(bits >= 200 ? bits / 2 - 99 : 0));
    if (ret == 0) ret = mbedtls_mpi_mul_mpi(&x.n, &x.p, &x.q);
    if (ret != 0) return ret;
    // The first modulus byte must have its top bit set: a short n drops both primes.
    if (mbedtls_mpi_bitlen(&x.n) != static_cast<std::size_t>(bits)) continue;

    ret = mbedtls_mpi_mul_mpi(&x.phi, &x.p1, &x.q1);
    // The smallest private exponent, e^-1 mod lcm(p-1, q-1), must exceed
    // 2^(bits/2) (B.3.1 criterion 3(a)); else both primes are drawn again.
    if (ret == 0) ret = mbedtls_mpi_gcd(&x.g, &x.p1, &x.q1);
    if (ret == 0) ret = mbedtls_mpi_div_mpi(&x.lcm, nullptr, &x.phi, &x.g);
    if (ret == 0) ret = mbedtls_mpi_inv_mod(&x.t, &x.e, &x.lcm);
    if (ret != 0) return ret;
    if (mbedtls_mpi_bitlen(&x.t) <= static_cast<std::size_t>((bits + 1) / 2)) continue;
    return mbedtls_mpi_inv_mod(&x.d, &x.e, &x.phi);
  }
}

// check_pair runs mbed TLS's own check of a private key on the result, as
// mbedtls_rsa_gen_key does before it hands a key back.
int check_pair(Numbers& x) {
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  int ret = mbedtls_rsa_import(&rsa, &x.n, &x.p, &x.q, &x.d, &x.e);
  if (ret == 0) ret = mbedtls_rsa_complete(&rsa);
  if (ret == 0) ret = mbedtls_rsa_check_privkey(&rsa);
  mbedtls_rsa_free(&rsa);
  return ret;
}

}  // namespace

int generate_rsa_key_pair(int bits, std::uint32_t public_exponent, std::uint8_t* modulus,
                          std::uint8_t* private_exponent) {
  if (refused(bits, public_exponent) || modulus == nullptr || private_exponent == nullptr) return kRsaBadInput;
  const auto bytes = static_cast<std::size_t>(bits / 8);

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  Numbers x;

  int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonalization, sizeof kPersonalization - 1);
  if (ret == 0) {
    ret = mbedtls_mpi_lset(&x.e, static_cast<mbedtls_mpi_sint>(public_exponent));
    if (ret == 0) ret = generate(x, bits, drbg);
    if (ret == 0) ret = check_pair(x);
    // As mbed TLS reports a failed generation: its code with the cause's added.
    if (ret != 0 && (-ret & ~0x7f) == 0) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED + ret;
  }
  if (ret == 0 && mbedtls_mpi_size(&x.d) > bytes) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED;
  // Both writes fit now, so the outputs change only on success.
  if (ret == 0) ret = mbedtls_mpi_write_binary(&x.n, modulus, bytes);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&x.d, private_exponent, bytes);

  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return ret;
}
