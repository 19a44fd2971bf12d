// The primes behind generated key pairs, recovered from (n, e, d): prime by
// mbed TLS's own test, each of half the key's bits, far apart, and with p - 1
// and q - 1 coprime to e; and pairs of many sizes checked by Python's
// integers (check_rsa_pairs.py), apart from every arithmetic of the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa_internal.h>

#include "crypto/rsa_keygen.h"
#include "support/hex.h"
#include "support/scripted_terminal.h"

namespace {

struct Mpis {
  mbedtls_mpi n, e, d, p, q, t, g, trimmed;
  Mpis() {
    for (mbedtls_mpi* x : all()) mbedtls_mpi_init(x);
  }
  ~Mpis() {
    for (mbedtls_mpi* x : all()) mbedtls_mpi_free(x);
  }
  std::array<mbedtls_mpi*, 8> all() { return {&n, &e, &d, &p, &q, &t, &g, &trimmed}; }
};

TEST(RsaKeygenPrimes, PrimesOfAGeneratedPair) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  ASSERT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);

  constexpr int kBits = 1024;
  for (std::uint32_t e : {3u, 17u, 65537u}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("e = " + std::to_string(e) + ", round " + std::to_string(round));
      std::array<std::uint8_t, kBits / 8> modulus{}, d{};
      ASSERT_TRUE(generate_rsa_key_pair(kBits, e, modulus.data(), d.data()).ok());
      Mpis x;
      ASSERT_EQ(mbedtls_mpi_read_binary(&x.n, modulus.data(), modulus.size()), 0);
      ASSERT_EQ(mbedtls_mpi_read_binary(&x.d, d.data(), d.size()), 0);
      ASSERT_EQ(mbedtls_mpi_lset(&x.e, e), 0);
      ASSERT_EQ(mbedtls_rsa_deduce_primes(&x.n, &x.e, &x.d, &x.p, &x.q), 0);

      for (mbedtls_mpi* prime : {&x.p, &x.q}) {
        // Copied first: mbed TLS 2.28's Miller-Rabin gives up on a number that
        // carries unused high limbs, which the deduced q does.
        ASSERT_EQ(mbedtls_mpi_copy(&x.trimmed, prime), 0);
        EXPECT_EQ(mbedtls_mpi_is_prime_ext(&x.trimmed, 40, mbedtls_ctr_drbg_random, &drbg), 0);
        EXPECT_EQ(mbedtls_mpi_bitlen(prime), static_cast<std::size_t>(kBits / 2));
        ASSERT_EQ(mbedtls_mpi_sub_int(&x.t, prime, 1), 0);
        ASSERT_EQ(mbedtls_mpi_gcd(&x.g, &x.t, &x.e), 0);
        EXPECT_EQ(mbedtls_mpi_cmp_int(&x.g, 1), 0) << "prime - 1 shares a factor with e";
      }
      // At least 2^(bits/2 - 100) apart.
      ASSERT_EQ(mbedtls_mpi_sub_mpi(&x.t, &x.p, &x.q), 0);
      EXPECT_GT(mbedtls_mpi_bitlen(&x.t), static_cast<std::size_t>(kBits / 2 - 99));
    }
  }
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
}

struct PythonCase {
  int bits;
  std::uint32_t e;
};

// Every length the record layouts use, lengths whose primes are not whole
// limbs or whole bytes (520, 1000), and a composite exponent.
constexpr PythonCase kPythonCases[] = {
    {512, 3},   {512, 65537},  {520, 3},   {520, 65537},  {576, 3},    {576, 65537},  {1000, 3},
    {1000, 65537}, {1024, 3},  {1024, 65537}, {1152, 3},  {1152, 65537}, {1408, 3},  {1408, 65537},
    {1536, 3},  {1536, 65537}, {1984, 3},  {1984, 65537}, {576, 105},
};

TEST(RsaKeygenPrimes, PairsCheckedByPython) {
  std::string lines;
  for (const PythonCase& c : kPythonCases) {
    std::vector<std::uint8_t> modulus(static_cast<std::size_t>(c.bits / 8)), d(modulus.size());
    ASSERT_TRUE(generate_rsa_key_pair(c.bits, c.e, modulus.data(), d.data()).ok()) << c.bits << " bits, e = " << c.e;
    lines += std::to_string(c.bits) + " " + std::to_string(c.e) + " " + hex_of(modulus.data(), modulus.size()) + " " +
             hex_of(d.data(), d.size()) + "\n";
  }
  char path[] = "/tmp/sigil-pairs-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  write_file(path, lines);
  // Debian's own interpreter when there is one: a version manager's shim in
  // PATH can take seconds to start.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command =
      std::string(python) + " " + SIGIL_SOURCE_DIR + "/tests/crypto/check_rsa_pairs.py " + path + " 2>&1";
  std::string output;
  bool ok = false;
  if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ok = pclose(pipe) == 0;
  }
  unlink(path);
  EXPECT_TRUE(ok) << output;
  EXPECT_EQ(output, std::to_string(std::size(kPythonCases)) + " pairs checked\n");
}

}  // namespace
