// mbed TLS as the reference of the crypto tests: an integer that frees
// itself, and modular exponentiation on big-endian bytes, against which our
// own arithmetic (both rsa_raw kernels, the Montgomery paths) is compared.
#pragma once
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

// Mpi is an mbedtls_mpi freed on every path.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};

// mbedtls_power_mod is input^exponent mod modulus (odd) as exactly
// modulus.size() bytes.
inline std::vector<std::uint8_t> mbedtls_power_mod(const std::vector<std::uint8_t>& input,
                                                   const std::vector<std::uint8_t>& modulus,
                                                   const std::vector<std::uint8_t>& exponent) {
  Mpi a, n, e, r;
  std::vector<std::uint8_t> out(modulus.size(), 0xEE);
  int ret = mbedtls_mpi_read_binary(&a.v, input.data(), input.size());
  if (ret == 0) ret = mbedtls_mpi_read_binary(&n.v, modulus.data(), modulus.size());
  if (ret == 0) ret = mbedtls_mpi_read_binary(&e.v, exponent.data(), exponent.size());
  if (ret == 0) ret = mbedtls_mpi_exp_mod(&r.v, &a.v, &e.v, &n.v, nullptr);
  if (ret == 0) ret = mbedtls_mpi_mod_mpi(&r.v, &r.v, &n.v);  // the modulus 1
  if (ret == 0) ret = mbedtls_mpi_write_binary(&r.v, out.data(), out.size());
  EXPECT_EQ(ret, 0);
  return out;
}
