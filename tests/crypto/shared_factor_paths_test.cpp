// The shared-prime check on both of its paths, portable and AVX-512 IFMA,
// against mbed TLS: for every store the product of the stored moduli taken
// modulo the new one must be the number mbed TLS computes, and the answer
// and counts the ones mbed TLS's gcd and the store's contents give. Stores
// with and without a planted shared prime, moduli shorter, longer and as
// long as the new one, zero, all-ones and with leading zeros, counts around
// the IFMA path's batches of eight; then restarts and merges across paths.
// The IFMA half is skipped where the processor lacks it.
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/issuer_key_checks.h"
#include "support/hex.h"
#include "support/weak_key_fixtures.h"
#include "support/mbedtls_reference.h"

namespace {

int size_of(const ByteVec& v) { return static_cast<int>(v.size()); }

int random_callback(void* state, unsigned char* out, std::size_t length) {
  auto& random = *static_cast<std::mt19937_64*>(state);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(random());
  return 0;
}

ByteVec bytes_of_mpi(const mbedtls_mpi& x) {
  ByteVec out(mbedtls_mpi_size(&x));
  EXPECT_EQ(mbedtls_mpi_write_binary(&x, out.data(), out.size()), 0);
  return out;
}

// Three primes p, q, r: the new modulus p q and a stored one p r that
// shares p, with an unrelated stored one s t.
struct Planted {
  ByteVec new_modulus, sharing, unrelated;
};

Planted planted(int prime_bits, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Mpi p, q, r, s, t, x;
  Planted out;
  for (mbedtls_mpi* prime : {&p.v, &q.v, &r.v, &s.v, &t.v}) {
    EXPECT_EQ(mbedtls_mpi_gen_prime(prime, static_cast<std::size_t>(prime_bits), 0, random_callback, &random), 0);
  }
  EXPECT_EQ(mbedtls_mpi_mul_mpi(&x.v, &p.v, &q.v), 0);
  out.new_modulus = bytes_of_mpi(x.v);
  EXPECT_EQ(mbedtls_mpi_mul_mpi(&x.v, &p.v, &r.v), 0);
  out.sharing = bytes_of_mpi(x.v);
  EXPECT_EQ(mbedtls_mpi_mul_mpi(&x.v, &s.v, &t.v), 0);
  out.unrelated = bytes_of_mpi(x.v);
  return out;
}

// What mbed TLS says of a store: the product modulo n of the stored moduli
// the check must take (not zero, not n itself, at most 248 significant
// bytes), whether it shares a factor with n, and the counts.
struct Expected {
  ByteVec product;
  bool found = false;
  long multiplied = 0, identical = 0;
};

ByteVec significant(const ByteVec& v) {
  std::size_t skip = 0;
  while (skip < v.size() && v[skip] == 0) ++skip;
  return ByteVec(v.begin() + static_cast<std::ptrdiff_t>(skip), v.end());
}

Expected expected_of(const ByteVec& n_bytes, const std::vector<ByteVec>& store) {
  Expected e;
  Mpi n, product, x, g;
  EXPECT_EQ(mbedtls_mpi_read_binary(&n.v, n_bytes.data(), n_bytes.size()), 0);
  EXPECT_EQ(mbedtls_mpi_lset(&product.v, 1), 0);
  for (const ByteVec& m : store) {
    const ByteVec s = significant(m);
    if (s.empty() || s.size() > 248) continue;
    if (s == significant(n_bytes)) {
      ++e.identical;
      continue;
    }
    ++e.multiplied;
    EXPECT_EQ(mbedtls_mpi_read_binary(&x.v, s.data(), s.size()), 0);
    EXPECT_EQ(mbedtls_mpi_mul_mpi(&product.v, &product.v, &x.v), 0);
    EXPECT_EQ(mbedtls_mpi_mod_mpi(&product.v, &product.v, &n.v), 0);
  }
  e.product.resize(significant(n_bytes).size());
  EXPECT_EQ(mbedtls_mpi_write_binary(&product.v, e.product.data(), e.product.size()), 0);
  EXPECT_EQ(mbedtls_mpi_gcd(&g.v, &product.v, &n.v), 0);
  e.found = e.multiplied > 0 && mbedtls_mpi_cmp_int(&g.v, 1) != 0;
  return e;
}

void add_all(SharedFactorCheck& check, const std::vector<ByteVec>& store) {
  const std::uint8_t serial[3] = {0, 0, 1};
  for (const ByteVec& m : store) shared_factor_add(check, m.data(), size_of(m), serial);
}

ByteVec product_of(const SharedFactorCheck& check) {
  ByteVec out(static_cast<std::size_t>(check.new_length));
  EXPECT_TRUE(shared_factor_product(check, out.data()));
  return out;
}

void expect_matches(const SharedFactorCheck& check, const Expected& e) {
  EXPECT_EQ(hex_of(product_of(check)), hex_of(e.product));
  EXPECT_EQ(shared_factor_found(check), e.found);
  EXPECT_EQ(check.multiplied, e.multiplied);
  EXPECT_EQ(check.identical, e.identical);
}

struct Case {
  std::string name;
  ByteVec new_modulus;
  std::vector<ByteVec> store;
  bool found;  // what the case was built for; mbed TLS's gcd must agree
};

std::vector<ByteVec> unrelated(int count, int bytes, std::uint64_t seed) {
  std::vector<ByteVec> store;
  for (int i = 0; i < count; ++i) store.push_back(random_odd_modulus(bytes, seed + static_cast<std::uint64_t>(i)));
  return store;
}

std::vector<ByteVec> with(std::vector<ByteVec> store, std::size_t at, const ByteVec& extra) {
  store.insert(store.begin() + static_cast<std::ptrdiff_t>(at), extra);
  return store;
}

std::vector<Case> cases() {
  const WeakKeyFixtures& f = weak_key_fixtures();
  const Planted small = planted(256, 7);
  const Planted mixed = planted(496, 8);  // 992-bit moduli, 124 bytes
  const ByteVec all_ones(248, 0xFF);      // 2^1984 - 1: every limb of either radix full
  ByteVec padded(12, 0);                  // the sharing modulus with leading zero bytes
  padded.insert(padded.end(), small.sharing.begin(), small.sharing.end());
  ByteVec too_long(249, 0x01);            // 249 significant bytes: passed over
  std::vector<Case> out = {
      {"empty store", small.new_modulus, {}, false},
      {"one unrelated", small.new_modulus, {small.unrelated}, false},
      {"one sharing", small.new_modulus, {small.sharing}, true},
      {"seven unrelated, a batch short", small.new_modulus, unrelated(7, 64, 10), false},
      {"eight, one batch, sharing last", small.new_modulus, with(unrelated(7, 64, 20), 7, small.sharing), true},
      {"nine, sharing in the ninth", small.new_modulus, with(unrelated(8, 64, 30), 8, small.sharing), true},
      {"seventeen unrelated of three lengths", small.new_modulus,
       [] {
         auto s = unrelated(6, 32, 40);
         for (auto& m : unrelated(6, 64, 50)) s.push_back(m);
         for (auto& m : unrelated(5, 248, 60)) s.push_back(m);
         return s;
       }(),
       false},
      {"longer stored moduli than the new one, one sharing", small.new_modulus,
       with(unrelated(20, 248, 70), 13, small.sharing), true},
      {"1984-bit key among shorter moduli", f.sound_1984, unrelated(25, 64, 80), false},
      {"1984-bit key, sharing 1984-bit modulus at the end", f.shared_second_1984,
       with(unrelated(23, 248, 90), 23, f.shared_first_1984), true},
      {"992-bit key among 1984-bit and 1-byte moduli", mixed.new_modulus,
       {all_ones, {0x03}, {0xFF}, mixed.unrelated, all_ones, random_odd_modulus(248, 99)}, false},
      {"992-bit key, sharing among all-ones", mixed.new_modulus, {all_ones, all_ones, mixed.sharing}, true},
      {"zero moduli passed over, a renewal counted", small.new_modulus,
       {ByteVec(64, 0), small.unrelated, small.new_modulus, ByteVec(1, 0), small.new_modulus}, false},
      {"a stored multiple of the new modulus", f.shared_second,
       with(unrelated(9, 64, 100), 4,
            [&] {
              Mpi n, x;
              EXPECT_EQ(mbedtls_mpi_read_binary(&n.v, f.shared_second.data(), f.shared_second.size()), 0);
              EXPECT_EQ(mbedtls_mpi_mul_int(&x.v, &n.v, 5), 0);
              return bytes_of_mpi(x.v);
            }()),
       true},
      {"sharing stored with leading zeros, a too-long one passed over", small.new_modulus,
       with(with(unrelated(10, 64, 110), 3, padded), 6, too_long), true},
      // 2^1984 - 1 and 2^1976 - 1 share 2^8 - 1; 2^1984 - 3 shares nothing with it.
      {"the largest modulus, stored numbers near it", all_ones,
       {[] { ByteVec v(248, 0xFF); v.back() = 0xFD; return v; }(), all_ones}, false},
      {"the largest modulus and 2^1976 - 1", all_ones, {ByteVec(247, 0xFF), all_ones}, true},
  };
  // Random stores of 40 to 60 moduli, half with a prime planted at a random place.
  std::mt19937_64 random(1984);
  for (int round = 0; round < 6; ++round) {
    const Planted p = planted(128 + 64 * round, 200 + static_cast<std::uint64_t>(round));
    auto store = unrelated(40 + static_cast<int>(random() % 21), 16 + 32 * round, 300 + 100 * static_cast<std::uint64_t>(round));
    const bool share = round % 2 == 0;
    if (share) store = with(store, random() % store.size(), p.sharing);
    out.push_back({"random store " + std::to_string(round), p.new_modulus, store, share});
  }
  return out;
}

void check_path(SharedFactorPath path) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Expected e = expected_of(c.new_modulus, c.store);
    ASSERT_EQ(e.found, c.found);
    static SharedFactorCheck check;
    ASSERT_TRUE(shared_factor_start_on(check, c.new_modulus.data(), size_of(c.new_modulus), path));
    EXPECT_EQ(check.path, path);
    add_all(check, c.store);
    expect_matches(check, e);
  }
}

TEST(SharedFactorPaths, PortableAgainstMbedTls) { check_path(SharedFactorPath::kPortable); }

TEST(SharedFactorPaths, IfmaAgainstMbedTls) {
  if (!ifma_supported()) GTEST_SKIP() << "the processor has no AVX512-IFMA";
  check_path(SharedFactorPath::kIfma);
}

TEST(SharedFactorPaths, TheProcessorChoosesOnce) {
  EXPECT_EQ(shared_factor_path(), ifma_supported() ? SharedFactorPath::kIfma : SharedFactorPath::kPortable);
  EXPECT_STREQ(shared_factor_path_name(SharedFactorPath::kIfma), "avx512-ifma");
  EXPECT_STREQ(shared_factor_path_name(SharedFactorPath::kPortable), "portable");
  const ByteVec& n = weak_key_fixtures().sound_512;
  static SharedFactorCheck check;
  ASSERT_TRUE(shared_factor_start(check, n.data(), size_of(n)));
  EXPECT_EQ(check.path, shared_factor_path());
  if (!ifma_supported()) {
    EXPECT_FALSE(shared_factor_start_on(check, n.data(), size_of(n), SharedFactorPath::kIfma));
    EXPECT_TRUE(shared_factor_found(check));  // not ready: nothing may be certified on it
  }
}

// A store taken in pieces on one path or the other, restarted and merged in every
// pairing: the whole's product is the product of all the parts.
TEST(SharedFactorPaths, RestartAndMergeAcrossPaths) {
  std::vector<SharedFactorPath> paths = {SharedFactorPath::kPortable};
  if (ifma_supported()) paths.push_back(SharedFactorPath::kIfma);
  const Planted p = planted(256, 400);
  const std::vector<ByteVec> first = unrelated(13, 64, 500);   // 13: a batch and a part of one
  const std::vector<ByteVec> second = with(unrelated(9, 40, 600), 2, p.new_modulus);  // a renewal
  const std::vector<ByteVec> third = with(unrelated(5, 64, 700), 5, p.sharing);
  std::vector<ByteVec> first_two = first, all = first;
  first_two.insert(first_two.end(), second.begin(), second.end());
  all = first_two;
  all.insert(all.end(), third.begin(), third.end());
  for (SharedFactorPath whole_path : paths) {
    for (SharedFactorPath part_path : paths) {
      SCOPED_TRACE(std::string(shared_factor_path_name(whole_path)) + " <- " + shared_factor_path_name(part_path));
      static SharedFactorCheck whole, part, other;
      ASSERT_TRUE(shared_factor_start_on(whole, p.new_modulus.data(), size_of(p.new_modulus), whole_path));
      ASSERT_TRUE(shared_factor_start_on(part, p.new_modulus.data(), size_of(p.new_modulus), part_path));
      add_all(whole, first);
      add_all(part, first);  // thrown away by the restart
      shared_factor_restart(part);
      expect_matches(part, expected_of(p.new_modulus, {}));
      add_all(part, second);
      expect_matches(part, expected_of(p.new_modulus, second));
      ASSERT_TRUE(shared_factor_merge(whole, part));
      expect_matches(whole, expected_of(p.new_modulus, first_two));
      shared_factor_restart(part);
      add_all(part, third);
      EXPECT_TRUE(shared_factor_found(part));
      ASSERT_TRUE(shared_factor_merge(whole, part));
      expect_matches(whole, expected_of(p.new_modulus, all));
      // A copy restarted, as the search by halves makes its ranges.
      other = whole;
      shared_factor_restart(other);
      add_all(other, second);
      expect_matches(other, expected_of(p.new_modulus, second));
      // Checks on different moduli do not merge.
      ASSERT_TRUE(shared_factor_start_on(other, p.unrelated.data(), size_of(p.unrelated), part_path));
      EXPECT_FALSE(shared_factor_merge(whole, other));
    }
  }
}

}  // namespace
