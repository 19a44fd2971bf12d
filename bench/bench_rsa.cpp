// The signing exponentiation: rsa_raw against OpenSSL's constant-time
// Montgomery exponentiation on the same numbers, and whether rsa_raw's time
// depends on the bits of a private exponent of fixed length.
#include <mbedtls/bignum.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>

#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw.h"
#include "crypto/rsa_raw_kernel.h"
#include "paired.h"

namespace {

using Bytes = std::array<std::uint8_t, kRsaMaxBytes>;

// A CA key and a certificate-shaped plaintext (6A ... BC) of one size.
struct SigningCase {
  int length = 0;
  Bytes modulus{}, private_exponent{}, input{};
};

const SigningCase& signing_case(int bits) {
  static SigningCase cases[2];
  SigningCase& c = cases[bits == 1024 ? 0 : 1];
  if (c.length == 0) {
    c.length = bits / 8;
    if (!generate_rsa_key_pair(bits, 65537, c.modulus.data(), c.private_exponent.data()).ok()) std::abort();
    std::mt19937 random(static_cast<unsigned>(bits));
    for (int i = 0; i < c.length; ++i) c.input[i] = static_cast<std::uint8_t>(random());
    c.input[0] = 0x6A;
    c.input[c.length - 1] = 0xBC;
  }
  return c;
}

// OpenSslModExp runs BN_mod_exp_mont_consttime from bytes to bytes, building
// its Montgomery context on every call as rsa_raw does.
class OpenSslModExp {
 public:
  OpenSslModExp() : ctx_(BN_CTX_new()), a_(BN_new()), n_(BN_new()), e_(BN_new()), r_(BN_new()) {}
  ~OpenSslModExp() {
    BN_clear_free(a_);
    BN_free(n_);
    BN_clear_free(e_);
    BN_clear_free(r_);
    BN_CTX_free(ctx_);
  }
  OpenSslModExp(const OpenSslModExp&) = delete;
  OpenSslModExp& operator=(const OpenSslModExp&) = delete;

  bool run(const std::uint8_t* input, const std::uint8_t* modulus, int length, const std::uint8_t* exponent,
           int exponent_length, std::uint8_t* output) {
    BN_bin2bn(input, length, a_);
    BN_bin2bn(modulus, length, n_);
    BN_bin2bn(exponent, exponent_length, e_);
    BN_set_flags(e_, BN_FLG_CONSTTIME);
    return BN_mod_exp_mont_consttime(r_, a_, e_, n_, ctx_, nullptr) == 1 && BN_bn2binpad(r_, output, length) == length;
  }

 private:
  BN_CTX* ctx_;
  BIGNUM *a_, *n_, *e_, *r_;
};

// MbedTlsModExp runs mbedtls_mpi_exp_mod from bytes to bytes: the
// exponentiation rsa_raw used before it had its own.
class MbedTlsModExp {
 public:
  MbedTlsModExp() {
    for (mbedtls_mpi* x : {&a_, &n_, &e_, &r_}) mbedtls_mpi_init(x);
  }
  ~MbedTlsModExp() {
    for (mbedtls_mpi* x : {&a_, &n_, &e_, &r_}) mbedtls_mpi_free(x);
  }
  MbedTlsModExp(const MbedTlsModExp&) = delete;
  MbedTlsModExp& operator=(const MbedTlsModExp&) = delete;

  bool run(const std::uint8_t* input, const std::uint8_t* modulus, int length, const std::uint8_t* exponent,
           int exponent_length, std::uint8_t* output) {
    const auto size = static_cast<std::size_t>(length);
    return mbedtls_mpi_read_binary(&a_, input, size) == 0 && mbedtls_mpi_read_binary(&n_, modulus, size) == 0 &&
           mbedtls_mpi_read_binary(&e_, exponent, static_cast<std::size_t>(exponent_length)) == 0 &&
           mbedtls_mpi_exp_mod(&r_, &a_, &e_, &n_, nullptr) == 0 && mbedtls_mpi_write_binary(&r_, output, size) == 0;
  }

 private:
  mbedtls_mpi a_, n_, e_, r_;
};

// BM_SigningExponentiation: range(0) the key size, range(1) 0 for rsa_raw or
// 1 for mbedtls_mpi_exp_mod, the exponentiation rsa_raw had before.
void BM_SigningExponentiation(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const bool before = state.range(1) == 1;
  const SigningCase& c = signing_case(bits);
  OpenSslModExp openssl;
  MbedTlsModExp mbedtls;
  auto ours = [&](std::uint8_t* out) {
    return before ? mbedtls.run(c.input.data(), c.modulus.data(), c.length, c.private_exponent.data(), c.length, out)
                  : rsa_raw(c.input.data(), c.modulus.data(), c.length, c.private_exponent.data(), c.length, out) ==
                        RsaRawResult::kOk;
  };
  Bytes ours_out{}, theirs_out{};
  if (!ours(ours_out.data()) ||
      !openssl.run(c.input.data(), c.modulus.data(), c.length, c.private_exponent.data(), c.length,
                   theirs_out.data()) ||
      ours_out != theirs_out) {
    state.SkipWithError("the two exponentiations disagree");
    return;
  }
  char what[96];
  std::snprintf(what, sizeof what, "%ssigning exponentiation, %d bits, full-size d", before ? "before: " : "", bits);
  char ours_label[48];
  std::snprintf(ours_label, sizeof ours_label, "rsa_raw (%s)", rsa_raw_kernel_name(rsa_raw_kernel()));
  run_interleaved(
      state, what, before ? "mbedtls_mpi_exp_mod" : ours_label, "BN_mod_exp_mont_consttime",
      before ? Goal{Goal::kNone, 0} : Goal{Goal::kCeiling, 1.0},
      [&] { benchmark::DoNotOptimize(ours(ours_out.data())); },
      [&] {
        benchmark::DoNotOptimize(openssl.run(c.input.data(), c.modulus.data(), c.length,
                                             c.private_exponent.data(), c.length, theirs_out.data()));
      });
}
BENCHMARK(BM_SigningExponentiation)->Args({1024, 0})->Iterations(400)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SigningExponentiation)->Args({1984, 0})->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SigningExponentiation)->Args({1024, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SigningExponentiation)->Args({1984, 1})->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two exponents as long as the 1984-bit modulus: weight 2 (top and bottom bit)
// and weight 1984 (all ones). A time that does not depend on the exponent's
// bits gives a ratio of 1.
struct WeightPair {
  Bytes sparse{}, dense{};
  WeightPair() {
    const int length = 248;
    sparse[0] = 0x80;
    sparse[length - 1] = 0x01;
    std::memset(dense.data(), 0xFF, length);
  }
};

// One line per implementation: range(0) 0 rsa_raw, 1 OpenSSL (a control that
// is known not to depend on the bits), 2 mbed TLS (what rsa_raw used before).
struct WeightLine {
  const char* what;
  const char* dense;
  const char* sparse;
  Goal goal;
};
constexpr WeightLine kWeightLines[] = {
    {"rsa_raw time vs exponent weight, 1984 bits", "rsa_raw, d of weight 1984", "rsa_raw, d of weight 2",
     {Goal::kNearOne, 1.03}},
    {"control: OpenSSL consttime vs exponent weight", "OpenSSL, d of weight 1984", "OpenSSL, d of weight 2",
     {Goal::kNearOne, 1.03}},
    {"before: mbedtls_mpi_exp_mod vs exponent weight", "mbed TLS, d of weight 1984", "mbed TLS, d of weight 2",
     {Goal::kNone, 0}},
};

void BM_ExponentWeight(benchmark::State& state) {
  const SigningCase& c = signing_case(1984);
  static const WeightPair w;
  const auto which = static_cast<std::size_t>(state.range(0));
  OpenSslModExp openssl;
  MbedTlsModExp mbedtls;
  Bytes out{};
  auto power = [&](const Bytes& d) {
    const std::uint8_t *in = c.input.data(), *n = c.modulus.data();
    if (which == 0) return rsa_raw(in, n, c.length, d.data(), c.length, out.data()) == RsaRawResult::kOk;
    if (which == 1) return openssl.run(in, n, c.length, d.data(), c.length, out.data());
    return mbedtls.run(in, n, c.length, d.data(), c.length, out.data());
  };
  const WeightLine& line = kWeightLines[which];
  // rsa_raw's line names the kernel that ran.
  char what[96];
  std::snprintf(what, sizeof what, "%s%s%s%s", line.what, which == 0 ? " (" : "",
                which == 0 ? rsa_raw_kernel_name(rsa_raw_kernel()) : "", which == 0 ? ")" : "");
  run_interleaved(
      state, what, line.dense, line.sparse, line.goal, [&] { benchmark::DoNotOptimize(power(w.dense)); },
      [&] { benchmark::DoNotOptimize(power(w.sparse)); });
}
BENCHMARK(BM_ExponentWeight)->Arg(0)->Arg(1)->Arg(2)->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
