// Weak and sound issuer moduli for the key check tests, made on mbed TLS
// integers from a seeded SplitMix64 stream (repeatable, not for real keys).
#include "support/weak_key_fixtures.h"

#include <mbedtls/bignum.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
};

// Seeded stream in mbed TLS's random-callback shape.
struct Stream {
  std::uint64_t state;
};

std::uint64_t next(Stream& s) {
  std::uint64_t z = (s.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int stream_bytes(void* state, unsigned char* out, std::size_t length) {
  auto& s = *static_cast<Stream*>(state);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(next(s));
  return 0;
}

// must stops the test program on a failed mbed TLS call: a fixture that
// cannot be built would make every test that uses it meaningless.
void must(int ret) {
  if (ret != 0) std::abort();
}

// is_prime tests a fresh copy: mbed TLS 2.28 draws its Miller-Rabin bases
// as wide as the number's allocation, and on an integer left wider than its
// value by a product it never finds a base in range (every answer -14).
bool is_prime(const mbedtls_mpi& x, Stream& s) {
  Mpi copy;
  must(mbedtls_mpi_copy(&copy.v, &x));
  return mbedtls_mpi_is_prime_ext(&copy.v, 32, stream_bytes, &s) == 0;
}

void prime(mbedtls_mpi& p, int bits, Stream& s) {
  must(mbedtls_mpi_gen_prime(&p, static_cast<std::size_t>(bits), 0, stream_bytes, &s));
}

// next_prime sets p to the first prime at or above start (start odd).
void next_prime(mbedtls_mpi& p, const mbedtls_mpi& start, Stream& s) {
  must(mbedtls_mpi_copy(&p, &start));
  while (!is_prime(p, s)) must(mbedtls_mpi_add_int(&p, &p, 2));
}

ByteVec bytes(const mbedtls_mpi& x, int length) {
  ByteVec out(static_cast<std::size_t>(length));
  must(mbedtls_mpi_write_binary(&x, out.data(), out.size()));
  return out;
}

ByteVec product(const mbedtls_mpi& a, const mbedtls_mpi& b, int length) {
  Mpi n;
  must(mbedtls_mpi_mul_mpi(&n.v, &a, &b));
  if (static_cast<int>(mbedtls_mpi_bitlen(&n.v)) != 8 * length) std::abort();
  return bytes(n.v, length);
}

ByteVec sound(int length, Stream& s) {
  Mpi p, q;
  prime(p.v, 4 * length, s);
  prime(q.v, 4 * length, s);
  return product(p.v, q.v, length);
}

// close_to sets q to the first prime above p + 2^shift (shift < 0: above p).
void close_to(mbedtls_mpi& q, const mbedtls_mpi& p, int shift, Stream& s) {
  Mpi start;
  must(mbedtls_mpi_copy(&start.v, &p));
  if (shift < 0) {
    must(mbedtls_mpi_add_int(&start.v, &start.v, 2));
  } else {
    Mpi step;
    must(mbedtls_mpi_lset(&step.v, 1));
    must(mbedtls_mpi_shift_l(&step.v, static_cast<std::size_t>(shift)));
    must(mbedtls_mpi_add_mpi(&start.v, &start.v, &step.v));  // odd + even: odd
  }
  next_prime(q, start.v, s);
}

ByteVec close_pair(int length, int shift, Stream& s) {
  Mpi p, q;
  prime(p.v, 4 * length, s);
  close_to(q.v, p.v, shift, s);
  return product(p.v, q.v, length);
}

// roca_prime draws primes k * M + (65537^a mod M) of `bits` bits whose two
// top bits are set, so that two of them multiply to the full length.
void roca_prime(mbedtls_mpi& p, int bits, int primorial_primes, Stream& s) {
  Mpi m, g, base, k;
  must(mbedtls_mpi_lset(&m.v, 1));
  int found = 0;
  for (int c = 2; found < primorial_primes; ++c) {
    bool composite = false;
    for (int d = 2; d * d <= c && !composite; ++d) composite = c % d == 0;
    if (composite) continue;
    must(mbedtls_mpi_mul_int(&m.v, &m.v, static_cast<mbedtls_mpi_uint>(c)));
    ++found;
  }
  const int k_bits = bits - static_cast<int>(mbedtls_mpi_bitlen(&m.v)) + 1;
  for (;;) {
    // g = 65537^a mod M by square and multiply (M is even: no Montgomery here).
    const std::uint64_t a = next(s) >> 24;
    must(mbedtls_mpi_lset(&g.v, 1));
    must(mbedtls_mpi_lset(&base.v, 65537));
    for (std::uint64_t e = a; e != 0; e >>= 1) {
      if (e & 1) {
        must(mbedtls_mpi_mul_mpi(&g.v, &g.v, &base.v));
        must(mbedtls_mpi_mod_mpi(&g.v, &g.v, &m.v));
      }
      must(mbedtls_mpi_mul_mpi(&base.v, &base.v, &base.v));
      must(mbedtls_mpi_mod_mpi(&base.v, &base.v, &m.v));
    }
    must(mbedtls_mpi_fill_random(&k.v, static_cast<std::size_t>((k_bits + 7) / 8), stream_bytes, &s));
    must(mbedtls_mpi_shift_r(&k.v, static_cast<std::size_t>(8 * ((k_bits + 7) / 8) - k_bits)));
    must(mbedtls_mpi_mul_mpi(&p, &k.v, &m.v));
    must(mbedtls_mpi_add_mpi(&p, &p, &g.v));
    if (static_cast<int>(mbedtls_mpi_bitlen(&p)) != bits || mbedtls_mpi_get_bit(&p, bits - 2) != 1) continue;
    if (is_prime(p, s)) return;
  }
}

ByteVec roca(int length, int primorial_primes, Stream& s) {
  Mpi p, q;
  roca_prime(p.v, 4 * length, primorial_primes, s);
  roca_prime(q.v, 4 * length, primorial_primes, s);
  return product(p.v, q.v, length);
}

// power returns x^k for a small k by repeated multiplication, `length` bytes exactly.
ByteVec power(const mbedtls_mpi& x, int k, int length) {
  Mpi n;
  must(mbedtls_mpi_lset(&n.v, 1));
  for (int i = 0; i < k; ++i) must(mbedtls_mpi_mul_mpi(&n.v, &n.v, &x));
  if (static_cast<int>(mbedtls_mpi_bitlen(&n.v)) != 8 * length) std::abort();
  return bytes(n.v, length);
}

// small_times_prime: the prime `small` to the power `exponent` times a
// prime that brings the product to 1024 bits. Both small primes used lie
// just below a power of two and the generator's primes lie in the top half
// of their range, so 1024 - bits(small^exponent) bits for q always fit.
ByteVec small_times_prime(mbedtls_mpi_uint small, int exponent, Stream& s) {
  Mpi p, q;
  must(mbedtls_mpi_lset(&p.v, 1));
  for (int i = 0; i < exponent; ++i) must(mbedtls_mpi_mul_int(&p.v, &p.v, small));
  prime(q.v, 1024 - static_cast<int>(mbedtls_mpi_bitlen(&p.v)), s);
  return product(p.v, q.v, 128);
}

WeakKeyFixtures build() {
  WeakKeyFixtures f;
  Stream s{0x5161'4D41'4B45'5231ULL};
  f.sound_512 = sound(64, s);
  f.sound_1024 = sound(128, s);
  f.sound_1984 = sound(248, s);
  {
    Mpi p, q1, q2;
    prime(p.v, 256, s);
    prime(q1.v, 256, s);
    prime(q2.v, 256, s);
    f.shared_first = product(p.v, q1.v, 64);
    f.shared_second = product(p.v, q2.v, 64);
  }
  {
    Mpi p, q1, q2;
    prime(p.v, 992, s);
    prime(q1.v, 992, s);
    prime(q2.v, 992, s);
    f.shared_first_1984 = product(p.v, q1.v, 248);
    f.shared_second_1984 = product(p.v, q2.v, 248);
  }
  f.close_primes = close_pair(64, -1, s);
  f.close_within_reach = close_pair(64, 512 / 4 + 4, s);
  f.close_out_of_reach = close_pair(64, 512 / 4 + 9, s);
  {
    Mpi cofactor, small;
    prime(cofactor.v, 496, s);
    must(mbedtls_mpi_lset(&small.v, 65521));
    f.factor_65521 = product(small.v, cofactor.v, 64);
  }
  {
    Mpi p;
    prime(p.v, 256, s);
    f.square = product(p.v, p.v, 64);
  }
  f.roca_512 = roca(64, 39, s);
  f.roca_1024 = roca(128, 71, s);
  // Drawn after the fixtures above, so that those stay as they were.
  f.roca39_1024 = roca(128, 39, s);
  f.roca39_1984 = roca(248, 39, s);
  {
    Mpi p;
    prime(p.v, 1024, s);
    f.prime_1024 = bytes(p.v, 128);
  }
  {
    // p^3 of 1024 bits: p between 2^341 and 2^(1024/3) = 2^341.33.
    Mpi start, p;
    must(mbedtls_mpi_fill_random(&start.v, 42, stream_bytes, &s));  // 336 bits
    must(mbedtls_mpi_set_bit(&start.v, 341, 1));
    must(mbedtls_mpi_set_bit(&start.v, 0, 1));
    next_prime(p.v, start.v, s);
    f.cube_1024 = power(p.v, 3, 128);
  }
  {
    Mpi x;
    must(mbedtls_mpi_lset(&x.v, 32438891));
    f.power41_1024 = power(x.v, 41, 128);
  }
  f.factor_16777213 = small_times_prime(16777213, 1, s);
  f.square_small_times_prime = small_times_prime(1048573, 2, s);
  {
    Mpi p, q, p2, n;
    prime(p.v, 341, s);
    must(mbedtls_mpi_mul_mpi(&p2.v, &p.v, &p.v));
    do {
      prime(q.v, 342, s);
      must(mbedtls_mpi_mul_mpi(&n.v, &p2.v, &q.v));
    } while (mbedtls_mpi_bitlen(&n.v) != 1024);
    f.square_times_prime = bytes(n.v, 128);
  }
  return f;
}

}  // namespace

const WeakKeyFixtures& weak_key_fixtures() {
  static const WeakKeyFixtures fixtures = build();
  return fixtures;
}

ByteVec random_odd_modulus(int bytes, std::uint64_t seed) {
  Stream s{seed};
  ByteVec out(static_cast<std::size_t>(bytes));
  stream_bytes(&s, out.data(), out.size());
  out.front() |= 0x80;
  out.back() |= 0x01;
  return out;
}
