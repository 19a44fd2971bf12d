// Key-pair generation: refused parameters, output sizes, and that the pair
// works with the raw RSA operation. d is checked against (p-1)(q-1) by
// recovering p and q from n, e and d.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/rsa_internal.h>

#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw.h"
#include "support/result_compare.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kGuard = 0xC3;

Bytes exponent_bytes(std::uint32_t e) {
  return {static_cast<std::uint8_t>(e >> 24), static_cast<std::uint8_t>(e >> 16), static_cast<std::uint8_t>(e >> 8),
          static_cast<std::uint8_t>(e)};
}

// A generated pair plus guard bytes after each output.
struct Pair {
  int bits;
  std::uint32_t e;
  Bytes modulus, d;
  int bytes() const { return bits / 8; }
};

Pair generate(int bits, std::uint32_t e) {
  Pair pair{bits, e, Bytes(bits / 8 + 8, kGuard), Bytes(bits / 8 + 8, kGuard)};
  EXPECT_EQ(generate_rsa_key_pair(bits, e, pair.modulus.data(), pair.d.data()).library_code, 0);
  return pair;
}

void expect_well_formed(const Pair& pair) {
  const auto n = static_cast<std::size_t>(pair.bytes());
  EXPECT_GE(pair.modulus[0], 0x80) << "modulus shorter than asked";
  EXPECT_EQ(Bytes(pair.modulus.begin() + n, pair.modulus.end()), Bytes(8, kGuard)) << "modulus overran";
  EXPECT_EQ(Bytes(pair.d.begin() + n, pair.d.end()), Bytes(8, kGuard)) << "private exponent overran";
  EXPECT_EQ(pair.modulus[n - 1] & 1, 1) << "modulus even";
}

// expect_round_trips signs and verifies messages below n: zero, one and
// random ones with the top bit clear (n has its top bit set).
void expect_round_trips(const Pair& pair, int random_messages) {
  const int n = pair.bytes();
  const Bytes e = exponent_bytes(pair.e);
  std::mt19937 prng(12345);
  for (int k = 0; k < random_messages + 2; ++k) {
    Bytes message(n, 0);
    if (k == 1) message[n - 1] = 1;
    if (k >= 2) {
      for (auto& b : message) b = static_cast<std::uint8_t>(prng());
      message[0] &= 0x7F;
    }
    Bytes signature(n), back(n);
    ASSERT_EQ(rsa_raw(message.data(), pair.modulus.data(), n, pair.d.data(), n, signature.data()), RsaRawResult::kOk);
    ASSERT_EQ(rsa_raw(signature.data(), pair.modulus.data(), n, e.data(), 4, back.data()), RsaRawResult::kOk);
    EXPECT_EQ(back, message) << "message " << k;
    if (k >= 2) {
      EXPECT_NE(signature, message) << "message " << k;
    }
  }
}

// expect_d_modulo_phi factors n from (n, e, d), then checks d < (p-1)(q-1)
// and d*e = 1 mod (p-1)(q-1): a d reduced mod lcm(p-1, q-1) would still
// round-trip but would not be the private exponent the record layout defines.
void expect_d_modulo_phi(const Pair& pair) {
  mbedtls_mpi n, e, d, p, q, phi, t;
  for (auto* x : {&n, &e, &d, &p, &q, &phi, &t}) mbedtls_mpi_init(x);
  const auto len = static_cast<std::size_t>(pair.bytes());
  ASSERT_EQ(mbedtls_mpi_read_binary(&n, pair.modulus.data(), len), 0);
  ASSERT_EQ(mbedtls_mpi_read_binary(&d, pair.d.data(), len), 0);
  ASSERT_EQ(mbedtls_mpi_lset(&e, pair.e), 0);
  ASSERT_EQ(mbedtls_rsa_deduce_primes(&n, &e, &d, &p, &q), 0);
  ASSERT_EQ(mbedtls_mpi_sub_int(&p, &p, 1), 0);
  ASSERT_EQ(mbedtls_mpi_sub_int(&q, &q, 1), 0);
  ASSERT_EQ(mbedtls_mpi_mul_mpi(&phi, &p, &q), 0);
  EXPECT_LT(mbedtls_mpi_cmp_mpi(&d, &phi), 0);
  ASSERT_EQ(mbedtls_mpi_mul_mpi(&t, &d, &e), 0);
  ASSERT_EQ(mbedtls_mpi_mod_mpi(&t, &t, &phi), 0);
  EXPECT_EQ(mbedtls_mpi_cmp_int(&t, 1), 0);
  for (auto* x : {&n, &e, &d, &p, &q, &phi, &t}) mbedtls_mpi_free(x);
}

TEST(RsaKeygen, PairsForExponents3And65537) {
  for (std::uint32_t e : {3u, 65537u}) {
    SCOPED_TRACE(e);
    const Pair pair = generate(512, e);
    expect_well_formed(pair);
    expect_round_trips(pair, 8);
    expect_d_modulo_phi(pair);
  }
}

TEST(RsaKeygen, OtherOddExponentAndLength) {
  const Pair pair = generate(1000, 17);
  expect_well_formed(pair);
  expect_round_trips(pair, 2);
  expect_d_modulo_phi(pair);
}

TEST(RsaKeygen, LargestKey) {
  const Pair pair = generate(1984, 3);
  expect_well_formed(pair);
  expect_round_trips(pair, 2);
}

// A fresh random generator per pair: two calls never give the same modulus.
TEST(RsaKeygen, EveryPairIsNew) {
  const Pair first = generate(512, 65537), second = generate(512, 65537);
  EXPECT_NE(first.modulus, second.modulus);
}

struct Refusal {
  const char* name;
  int bits;
  std::uint32_t e;
};

constexpr Refusal kRefusals[] = {
    {"exponent 0", 512, 0},
    {"exponent 1", 512, 1},
    {"exponent 2", 512, 2},
    {"exponent 4 admits no pair", 512, 4},
    {"exponent 65536", 512, 65536},
    {"largest even exponent", 1984, 0xFFFFFFFE},
    {"exponent beyond what mbed TLS accepts", 512, 0x80000001},
    {"127 bits", 127, 3},
    {"0 bits", 0, 3},
    {"negative bits", -512, 3},
    {"bits not whole bytes", 516, 3},
};

TEST(RsaKeygen, RefusedParametersLeaveOutputsUntouched) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    Bytes modulus(256, kGuard), d(256, kGuard);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(generate_rsa_key_pair(c.bits, c.e, modulus.data(), d.data()).library_code, kRsaBadInput);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(modulus, Bytes(256, kGuard));
    EXPECT_EQ(d, Bytes(256, kGuard));
  }
  EXPECT_EQ(kRsaBadInput, -1024);
}

}  // namespace
