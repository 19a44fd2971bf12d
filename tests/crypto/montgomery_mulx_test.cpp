// The mulx/adx Montgomery steps on their own, at every limb count rsa_raw
// uses, against mbed TLS: t + top * R must be a * b / R mod n, below 2n.
// The operands include those that carry past the limb above t in the first
// pass (an all-ones modulus with a and b at n - 1), which whole
// exponentiations seldom reach.
#include "crypto/montgomery_mulx.h"

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <cstdint>
#include <random>
#include <string>

#include "crypto/rsa_raw_kernel.h"
#include "support/mbedtls_reference.h"

#if defined(SIGIL_HAVE_MULX_KERNEL)
namespace {

using mulx::Limb;

void from_limbs(Mpi& x, const Limb* limbs, int count, Limb top = 0) {
  ASSERT_EQ(mbedtls_mpi_lset(&x.v, 0), 0);
  ASSERT_EQ(mbedtls_mpi_grow(&x.v, static_cast<std::size_t>(count) + 1), 0);
  for (int i = 0; i < count; ++i) x.v.p[i] = limbs[i];
  x.v.p[count] = top;
}

// Operands of one case, built from the modulus n: each is n - 1, 1, 0 or
// random below n.
enum class Pick { kNMinus1, kOne, kZero, kRandom };
enum class Modulus { kAllOnes, kTopAndOne, kRandom };

struct Case {
  const char* name;
  Modulus modulus;
  Pick a, b;
};

constexpr Case kCases[] = {
    {"all-ones modulus, (n-1)(n-1): carries past the top limb", Modulus::kAllOnes, Pick::kNMinus1, Pick::kNMinus1},
    {"all-ones modulus, random a, b = n-1", Modulus::kAllOnes, Pick::kRandom, Pick::kNMinus1},
    {"all-ones modulus, random", Modulus::kAllOnes, Pick::kRandom, Pick::kRandom},
    {"2^(k-1)+1 modulus, (n-1)(n-1)", Modulus::kTopAndOne, Pick::kNMinus1, Pick::kNMinus1},
    {"random modulus, (n-1)(n-1)", Modulus::kRandom, Pick::kNMinus1, Pick::kNMinus1},
    {"random modulus, (n-1) 1", Modulus::kRandom, Pick::kNMinus1, Pick::kOne},
    {"random modulus, 0 (n-1)", Modulus::kRandom, Pick::kZero, Pick::kNMinus1},
    {"random modulus, random", Modulus::kRandom, Pick::kRandom, Pick::kRandom},
};

// expect_montgomery checks t + top * R == x * y / R mod n and < 2n.
void expect_montgomery(const Limb* t, Limb top, const Limb* x, const Limb* y, const Limb* n, int s) {
  Mpi vt, vx, vy, vn, r, r_inverse, want, got, twice_n;
  from_limbs(vt, t, s, top);
  from_limbs(vx, x, s);
  from_limbs(vy, y, s);
  from_limbs(vn, n, s);
  ASSERT_EQ(mbedtls_mpi_lset(&r.v, 1), 0);
  ASSERT_EQ(mbedtls_mpi_shift_l(&r.v, static_cast<std::size_t>(64 * s)), 0);
  ASSERT_EQ(mbedtls_mpi_inv_mod(&r_inverse.v, &r.v, &vn.v), 0);
  ASSERT_EQ(mbedtls_mpi_mul_mpi(&want.v, &vx.v, &vy.v), 0);
  ASSERT_EQ(mbedtls_mpi_mul_mpi(&want.v, &want.v, &r_inverse.v), 0);
  ASSERT_EQ(mbedtls_mpi_mod_mpi(&want.v, &want.v, &vn.v), 0);
  ASSERT_EQ(mbedtls_mpi_mod_mpi(&got.v, &vt.v, &vn.v), 0);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&got.v, &want.v), 0);
  ASSERT_EQ(mbedtls_mpi_add_mpi(&twice_n.v, &vn.v, &vn.v), 0);
  EXPECT_LT(mbedtls_mpi_cmp_mpi(&vt.v, &twice_n.v), 0);
}

template <int S>
void check_size(std::mt19937_64& random) {
  SCOPED_TRACE(std::to_string(S) + " limbs");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Limb n[S], a[S], b[S];
    for (Limb& limb : n) limb = random();
    if (c.modulus == Modulus::kAllOnes) {
      for (Limb& limb : n) limb = ~Limb{0};
    } else if (c.modulus == Modulus::kTopAndOne) {
      for (Limb& limb : n) limb = 0;
      n[0] = 1;
    }
    n[0] |= 1;
    n[S - 1] |= Limb{1} << 63;
    auto pick = [&](Pick p, Limb* x) {
      for (int i = 0; i < S; ++i) x[i] = p == Pick::kNMinus1 ? n[i] : p == Pick::kRandom ? random() : 0;
      if (p == Pick::kNMinus1) x[0] ^= 1;
      if (p == Pick::kOne) x[0] = 1;
      if (p == Pick::kRandom) x[S - 1] = n[S - 1] >> 1;
    };
    pick(c.a, a);
    pick(c.b, b);
    Limb inverse = n[0];
    for (int i = 0; i < 5; ++i) inverse *= 2 - n[0] * inverse;
    const Limb n0_inverse = Limb{0} - inverse;

    Limb t[S], wide[2 * S];
    const Limb top = mulx::montgomery_columns<S>(t, a, b, n, n0_inverse);
    expect_montgomery(t, top, a, b, n, S);
    const Limb square_top = mulx::square_columns<S>(wide, a, n, n0_inverse);
    expect_montgomery(wide + S, square_top, a, a, n, S);
  }
}

TEST(MontgomeryMulx, EveryLimbCountAgainstMbedTls) {
  if (!rsa_raw_kernel_available(RsaKernel::kMulxAdx)) GTEST_SKIP() << "this processor lacks BMI2 or ADX";
  std::mt19937_64 random(1024);
  check_size<8>(random);
  check_size<12>(random);
  check_size<16>(random);
  check_size<18>(random);
  check_size<22>(random);
  check_size<26>(random);
  check_size<31>(random);
}

}  // namespace
#endif
