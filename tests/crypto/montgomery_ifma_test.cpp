// The IFMA Montgomery multiplication against mbed TLS: eight lanes of
// different factors at once, for moduli of several lengths, with the edge
// values 0, 1, n - 1, 2n - 1, 2^1984 - 1 and numbers whose every 52-bit
// limb is full; r * 2^2028 = a * b (mod n) with r below a * b / 2^2028 + n.
// Skipped where the processor has no IFMA; the conversions run everywhere.
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <random>
#include <vector>

#include "crypto/montgomery_ifma.h"
#include "support/mbedtls_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// lane_value reads lane k, limb by limb, as mbed TLS adds them up.
void lane_value(Mpi& x, const IfmaLanes& lanes, int k) {
  ASSERT_EQ(mbedtls_mpi_lset(&x.v, 0), 0);
  for (int j = kIfmaLimbs - 1; j >= 0; --j) {
    ASSERT_EQ(mbedtls_mpi_shift_l(&x.v, kIfmaLimbBits), 0);
    ASSERT_EQ(mbedtls_mpi_add_int(&x.v, &x.v, static_cast<mbedtls_mpi_sint>(lanes.limb[j][k])), 0);
  }
}

// set_lane_bytes writes a big-endian number below 2^2028 into lane k with
// limbs of 52 bits, computed by mbed TLS (not by the code under test).
void set_lane_bytes(IfmaLanes& lanes, int k, const Bytes& bytes) {
  Mpi x, limb, base;
  ASSERT_EQ(mbedtls_mpi_read_binary(&x.v, bytes.data(), bytes.size()), 0);
  for (int j = 0; j < kIfmaLimbs; ++j) {
    std::uint64_t v = 0;
    for (int bit = 0; bit < kIfmaLimbBits; ++bit) {
      v |= static_cast<std::uint64_t>(mbedtls_mpi_get_bit(&x.v, static_cast<std::size_t>(j * kIfmaLimbBits + bit)))
           << bit;
    }
    lanes.limb[j][k] = v;
  }
}

Bytes bytes_of_mpi(const mbedtls_mpi& x, std::size_t size) {
  Bytes out(size);
  EXPECT_EQ(mbedtls_mpi_write_binary(&x, out.data(), size), 0);
  return out;
}

constexpr std::size_t kWide = 254;  // 2032 bits: room for every value below 2^2028

// Values of a modulus's edge cases, as kWide-byte numbers.
struct Edges {
  Bytes zero, one, n_minus_1, two_n_minus_1, ones_1984, full_limbs;
};

Edges edges_of(const Mpi& n) {
  Edges e;
  Mpi x;
  e.zero = Bytes(kWide, 0);
  e.one = e.zero;
  e.one.back() = 1;
  mbedtls_mpi_sub_int(&x.v, &n.v, 1);
  e.n_minus_1 = bytes_of_mpi(x.v, kWide);
  mbedtls_mpi_add_mpi(&x.v, &x.v, &n.v);
  e.two_n_minus_1 = bytes_of_mpi(x.v, kWide);
  mbedtls_mpi_lset(&x.v, 1);
  mbedtls_mpi_shift_l(&x.v, 1984);
  mbedtls_mpi_sub_int(&x.v, &x.v, 1);
  e.ones_1984 = bytes_of_mpi(x.v, kWide);
  mbedtls_mpi_lset(&x.v, 1);
  mbedtls_mpi_shift_l(&x.v, kIfmaRBits);
  mbedtls_mpi_sub_int(&x.v, &x.v, 1);
  e.full_limbs = bytes_of_mpi(x.v, kWide);  // 2^2028 - 1: all 39 limbs 2^52 - 1
  return e;
}

// expect_lanes multiplies eight pairs at once and checks every lane.
void expect_lanes(const Bytes& n_bytes, const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kIfmaLanes));
  ASSERT_EQ(b.size(), static_cast<std::size_t>(kIfmaLanes));
  MontgomeryModulus portable;
  ASSERT_TRUE(montgomery_prepare(portable, n_bytes.data(), static_cast<int>(n_bytes.size())));
  IfmaModulus m;
  ifma_prepare(m, portable);
  static IfmaLanes x, y, r;
  for (int k = 0; k < kIfmaLanes; ++k) {
    set_lane_bytes(x, k, a[static_cast<std::size_t>(k)]);
    set_lane_bytes(y, k, b[static_cast<std::size_t>(k)]);
  }
  ifma_multiply_lanes(r, x, y, m);
  Mpi n, bound;
  ASSERT_EQ(mbedtls_mpi_read_binary(&n.v, n_bytes.data(), n_bytes.size()), 0);
  for (int k = 0; k < kIfmaLanes; ++k) {
    SCOPED_TRACE(k);
    for (int j = 0; j < kIfmaLimbs; ++j) EXPECT_LE(r.limb[j][k], kIfmaLimbMask) << "limb " << j;
    Mpi av, bv, got, want, scaled;
    lane_value(av, x, k);
    lane_value(bv, y, k);
    lane_value(got, r, k);
    // r * R = a * b (mod n)
    ASSERT_EQ(mbedtls_mpi_mul_mpi(&want.v, &av.v, &bv.v), 0);
    ASSERT_EQ(mbedtls_mpi_copy(&scaled.v, &got.v), 0);
    ASSERT_EQ(mbedtls_mpi_shift_l(&scaled.v, kIfmaRBits), 0);
    Mpi lhs, rhs;
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&lhs.v, &scaled.v, &n.v), 0);
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&rhs.v, &want.v, &n.v), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&lhs.v, &rhs.v), 0);
    // r * R < a * b + n * R
    ASSERT_EQ(mbedtls_mpi_copy(&bound.v, &n.v), 0);
    ASSERT_EQ(mbedtls_mpi_shift_l(&bound.v, kIfmaRBits), 0);
    ASSERT_EQ(mbedtls_mpi_add_mpi(&bound.v, &bound.v, &want.v), 0);
    EXPECT_LT(mbedtls_mpi_cmp_mpi(&scaled.v, &bound.v), 0);
  }
}

Bytes random_bytes(std::mt19937_64& random, std::size_t size) {
  Bytes out(size);
  for (auto& v : out) v = static_cast<std::uint8_t>(random());
  return out;
}

// random_below gives a kWide-byte number below the bound.
Bytes random_below(std::mt19937_64& random, const Mpi& bound) {
  Mpi x;
  const Bytes raw = random_bytes(random, kWide);
  mbedtls_mpi_read_binary(&x.v, raw.data(), raw.size());
  mbedtls_mpi_mod_mpi(&x.v, &x.v, &bound.v);
  return bytes_of_mpi(x.v, kWide);
}

TEST(MontgomeryIfma, EdgeValuesAndRandomLanesAgainstMbedTls) {
  if (!ifma_supported()) GTEST_SKIP() << "the processor has no AVX512-IFMA";
  std::mt19937_64 random(2028);
  const Bytes all_ones(248, 0xFF);  // 2^1984 - 1, the largest modulus
  std::vector<Bytes> moduli = {all_ones, {0x03}, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
  for (int length : {7, 64, 128, 200, 247, 248}) {
    Bytes n = random_bytes(random, static_cast<std::size_t>(length));
    n.front() |= 0x80;
    n.back() |= 1;
    moduli.push_back(n);
  }
  // A modulus whose every 52-bit limb but the top is full: 2^1976 - 1.
  Bytes limbs_full(247, 0xFF);
  moduli.push_back(limbs_full);
  for (const Bytes& n_bytes : moduli) {
    SCOPED_TRACE(n_bytes.size());
    Mpi n, two_n;
    ASSERT_EQ(mbedtls_mpi_read_binary(&n.v, n_bytes.data(), n_bytes.size()), 0);
    ASSERT_EQ(mbedtls_mpi_add_mpi(&two_n.v, &n.v, &n.v), 0);
    const Edges e = edges_of(n);
    // Each edge meets each other edge in some lane over the rounds.
    const std::vector<Bytes> values = {e.zero, e.one, e.n_minus_1, e.two_n_minus_1, e.ones_1984, e.full_limbs,
                                       random_below(random, n), random_below(random, two_n)};
    for (int round = 0; round < kIfmaLanes; ++round) {
      std::vector<Bytes> a, b;
      for (int k = 0; k < kIfmaLanes; ++k) {
        a.push_back(values[static_cast<std::size_t>(k)]);
        b.push_back(values[static_cast<std::size_t>((k + round) % kIfmaLanes)]);
      }
      expect_lanes(n_bytes, a, b);
    }
    // And random full-width factors, different in every lane.
    std::vector<Bytes> a, b;
    for (int k = 0; k < kIfmaLanes; ++k) {
      a.push_back(random_below(random, two_n));
      Bytes wide = random_bytes(random, 248);
      wide.insert(wide.begin(), kWide - 248, 0);
      b.push_back(wide);
    }
    expect_lanes(n_bytes, a, b);
  }
}

// The limb conversions are what both paths meet through: lanes hold what
// the 64-bit limbs hold, and reducing a lane gives the value below n.
TEST(MontgomeryIfma, ConversionsAndReduction) {
  std::mt19937_64 random(52);
  Bytes n_bytes = random_bytes(random, 248);
  n_bytes.front() |= 0x80;
  n_bytes.back() |= 1;
  MontgomeryModulus portable;
  ASSERT_TRUE(montgomery_prepare(portable, n_bytes.data(), 248));
  IfmaModulus m;
  ifma_prepare(m, portable);
  Mpi n, two_n;
  ASSERT_EQ(mbedtls_mpi_read_binary(&n.v, n_bytes.data(), n_bytes.size()), 0);
  ASSERT_EQ(mbedtls_mpi_add_mpi(&two_n.v, &n.v, &n.v), 0);
  // -n^-1 mod 2^52
  const std::uint64_t low = m.n[0];
  EXPECT_EQ((low * m.n0_inverse + 1) & kIfmaLimbMask, 0u);

  const Bytes all_ones(248, 0xFF);
  static IfmaLanes lanes;
  const std::vector<Bytes> values = {Bytes{0}, Bytes{1}, all_ones, random_bytes(random, 248), n_bytes,
                                     random_bytes(random, 13), random_bytes(random, 14), random_bytes(random, 247)};
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    MontgomeryLimbs in, out;
    montgomery_load(in, values[i].data(), static_cast<int>(values[i].size()));
    ifma_set_lane(lanes, 3, in);
    Mpi got, want;
    lane_value(got, lanes, 3);
    ASSERT_EQ(mbedtls_mpi_read_binary(&want.v, values[i].data(), values[i].size()), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&got.v, &want.v), 0);
    // Straight from the bytes, in another lane: the same limbs.
    ifma_load_lane(lanes, 6, values[i].data(), static_cast<int>(values[i].size()));
    for (int j = 0; j < kIfmaLimbs; ++j) EXPECT_EQ(lanes.limb[j][6], lanes.limb[j][3]) << "limb " << j;
    ifma_get_lane(out, lanes, 3);
    EXPECT_EQ(std::vector<std::uint64_t>(in, in + kMontgomeryLimbs), std::vector<std::uint64_t>(out, out + kMontgomeryLimbs));
  }
  // Values below 2n reduce to their remainder: n - 1, n, 2n - 1.
  const Edges e = edges_of(n);
  Bytes n_wide = n_bytes;
  n_wide.insert(n_wide.begin(), kWide - n_wide.size(), 0);
  for (const Bytes& v : {e.n_minus_1, n_wide, e.two_n_minus_1, random_below(random, two_n)}) {
    set_lane_bytes(lanes, 5, v);
    ifma_reduce_lane(lanes, 5, m);
    Mpi got, want;
    lane_value(got, lanes, 5);
    ASSERT_EQ(mbedtls_mpi_read_binary(&want.v, v.data(), v.size()), 0);
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&want.v, &want.v, &n.v), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&got.v, &want.v), 0);
  }
}

}  // namespace
