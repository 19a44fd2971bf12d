// Differential fuzzing of the shared-prime check: the portable path and the
// AVX-512 IFMA path (where the processor has it) on the same new modulus
// and the same stored moduli, restarted and merged across paths, against
// mbed TLS's product of the stored moduli modulo the new one. Any
// difference in answer, counts or product aborts.
//
// Input: one byte of length and the new modulus; then operations, one byte
// each: 0 adds a stored modulus (a length byte, then its bytes) to the
// target, 1 switches the target between the whole and the part, 2 merges
// each path's part into the other path's whole and restarts the parts,
// 3 restarts the wholes.
#include <mbedtls/bignum.h>

#include <cstdlib>
#include <cstring>

#include "crypto/issuer_key_checks.h"

namespace {

struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
};

void require(bool ok) {
  if (!ok) std::abort();
}

// What mbed TLS keeps for one range: the product modulo n and the counts.
struct Expected {
  Mpi product;
  long multiplied = 0, identical = 0;
};

void reset(Expected& e) {
  require(mbedtls_mpi_lset(&e.product.v, 1) == 0);
  e.multiplied = 0;
  e.identical = 0;
}

void expect_same(const SharedFactorCheck& check, const Expected& e, const Mpi& n) {
  require(check.multiplied == e.multiplied && check.identical == e.identical);
  std::uint8_t got[kMontgomeryMaxBytes], want[kMontgomeryMaxBytes];
  const auto size = static_cast<std::size_t>(check.new_length);
  require(shared_factor_product(check, got));
  require(mbedtls_mpi_write_binary(&e.product.v, want, size) == 0);
  require(std::memcmp(got, want, size) == 0);
  Mpi g;
  require(mbedtls_mpi_gcd(&g.v, &e.product.v, &n.v) == 0);
  require(shared_factor_found(check) == (e.multiplied > 0 && mbedtls_mpi_cmp_int(&g.v, 1) != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int length = 1 + data[0] % kMontgomeryMaxBytes;
  if (size < 1 + static_cast<std::size_t>(length)) return 0;
  const std::uint8_t* modulus = data + 1;
  data += 1 + length;
  size -= 1 + static_cast<std::size_t>(length);

  const SharedFactorPath other =
      ifma_supported() ? SharedFactorPath::kIfma : SharedFactorPath::kPortable;  // else both portable
  static SharedFactorCheck whole[2], part[2];
  const bool started = shared_factor_start_on(whole[0], modulus, length, SharedFactorPath::kPortable);
  require(shared_factor_start_on(whole[1], modulus, length, other) == started);
  if (!started) return 0;  // even, 0 or 1: neither path takes it
  part[0] = whole[0];
  part[1] = whole[1];

  Mpi n;
  require(mbedtls_mpi_read_binary(&n.v, whole[0].new_modulus, static_cast<std::size_t>(whole[0].new_length)) == 0);
  static Expected expected_whole, expected_part;
  reset(expected_whole);
  reset(expected_part);
  bool to_part = false;
  const std::uint8_t serial[3] = {0, 0, 1};
  int operations = 0;
  while (size > 0 && operations++ < 200) {
    const int op = data[0] % 4;
    ++data;
    --size;
    if (op == 0) {
      const std::size_t want = size > 0 ? data[0] : 0;
      if (size > 0) {
        ++data;
        --size;
      }
      const std::size_t taken = want < size ? want : size;
      const std::uint8_t* stored = data;
      data += taken;
      size -= taken;
      SharedFactorCheck* target = to_part ? part : whole;
      for (int k = 0; k < 2; ++k) shared_factor_add(target[k], stored, static_cast<int>(taken), serial);
      Expected& e = to_part ? expected_part : expected_whole;
      std::size_t skip = 0;
      while (skip < taken && stored[skip] == 0) ++skip;
      const std::size_t significant = taken - skip;
      if (significant == 0 || significant > static_cast<std::size_t>(kMontgomeryMaxBytes)) continue;
      if (significant == static_cast<std::size_t>(whole[0].new_length) &&
          std::memcmp(stored + skip, whole[0].new_modulus, significant) == 0) {
        ++e.identical;
        continue;
      }
      Mpi x;
      require(mbedtls_mpi_read_binary(&x.v, stored + skip, significant) == 0);
      require(mbedtls_mpi_mul_mpi(&e.product.v, &e.product.v, &x.v) == 0);
      require(mbedtls_mpi_mod_mpi(&e.product.v, &e.product.v, &n.v) == 0);
      ++e.multiplied;
    } else if (op == 1) {
      to_part = !to_part;
    } else if (op == 2) {
      require(shared_factor_merge(whole[0], part[1]) && shared_factor_merge(whole[1], part[0]));
      require(mbedtls_mpi_mul_mpi(&expected_whole.product.v, &expected_whole.product.v, &expected_part.product.v) == 0);
      require(mbedtls_mpi_mod_mpi(&expected_whole.product.v, &expected_whole.product.v, &n.v) == 0);
      expected_whole.multiplied += expected_part.multiplied;
      expected_whole.identical += expected_part.identical;
      for (int k = 0; k < 2; ++k) shared_factor_restart(part[k]);
      reset(expected_part);
    } else {
      for (int k = 0; k < 2; ++k) shared_factor_restart(whole[k]);
      reset(expected_whole);
    }
  }
  for (int k = 0; k < 2; ++k) {
    expect_same(whole[k], expected_whole, n);
    expect_same(part[k], expected_part, n);
  }
  return 0;
}
