// Both of rsa_raw's Montgomery kernels, the portable one and the mulx/adx
// one, against mbed TLS's exponentiation: at every key size from 512 to 1984
// bits in steps of 8 bits, and on the values and moduli that push carries
// and the final subtraction to their limits at each arithmetic size. The
// mulx/adx half is skipped on processors without BMI2 and ADX.
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/rsa_raw.h"
#include "crypto/rsa_raw_kernel.h"
#include "support/mbedtls_reference.h"
#include "support/result_compare.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_kernel(RsaKernel kernel, const Bytes& input, const Bytes& modulus, const Bytes& exponent) {
  Bytes out(modulus.size(), 0xEE);
  EXPECT_EQ(rsa_raw_with_kernel(kernel, input.data(), modulus.data(), static_cast<int>(modulus.size()), exponent.data(),
                                static_cast<int>(exponent.size()), out.data()),
            RsaRawResult::kOk);
  return out;
}

class Numbers {
 public:
  explicit Numbers(unsigned seed) : prng_(seed) {}
  Bytes random(std::size_t length) {
    Bytes b(length);
    for (auto& x : b) x = static_cast<std::uint8_t>(prng_());
    return b;
  }
  // key_modulus: random, odd, top bit set, as every RSA modulus of its size.
  Bytes key_modulus(std::size_t length) {
    Bytes n = random(length);
    n.front() |= 0x80;
    n.back() |= 0x01;
    return n;
  }
  // below: a random number under n (whose top bit is set) of the same length.
  Bytes below(const Bytes& n) {
    Bytes a = random(n.size());
    a.front() = static_cast<std::uint8_t>(a.front() % n.front());
    return a;
  }

 private:
  std::mt19937 prng_;
};

// The byte lengths at both ends of each arithmetic size (8, 12, 16, 18, 22,
// 26 and 31 limbs): the fullest modulus of a size and the emptiest.
constexpr int kSizeEdges[] = {64, 65, 96, 97, 128, 129, 144, 145, 176, 177, 208, 209, 248};

class RsaRawKernel : public ::testing::TestWithParam<RsaKernel> {
 protected:
  void SetUp() override {
    if (!rsa_raw_kernel_available(GetParam())) GTEST_SKIP() << "this processor lacks BMI2 or ADX";
  }
  void expect_agreement(const Bytes& input, const Bytes& modulus, const Bytes& exponent) {
    EXPECT_EQ(with_kernel(GetParam(), input, modulus, exponent), mbedtls_power_mod(input, modulus, exponent));
  }
};

TEST_P(RsaRawKernel, RandomNumbersAtEveryKeySize) {
  Numbers numbers(19841024);
  for (int bits = 512; bits <= 1984; bits += 8) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    const auto length = static_cast<std::size_t>(bits / 8);
    const Bytes n = numbers.key_modulus(length);
    expect_agreement(numbers.below(n), n, numbers.random(length));  // a signing exponent's length
    expect_agreement(numbers.below(n), n, numbers.random(1 + length % 7));
  }
}

TEST_P(RsaRawKernel, ExtremeValuesAtEverySize) {
  Numbers numbers(7);
  for (int edge : kSizeEdges) {
    SCOPED_TRACE(std::to_string(edge) + " bytes");
    const auto length = static_cast<std::size_t>(edge);
    const Bytes all_ones(length, 0xFF);  // 2^k - 1: every limb full, carries run the whole length
    Bytes top_and_one(length, 0x00);     // 2^(k-1) + 1
    top_and_one.front() = 0x80;
    top_and_one.back() = 0x01;
    Bytes ones_over_one = all_ones;  // full limbs above a low limb of 1
    for (std::size_t i = length - 8; i < length - 1; ++i) ones_over_one[i] = 0x00;
    ones_over_one.back() = 0x01;

    for (const Bytes& n : {all_ones, top_and_one, ones_over_one, numbers.key_modulus(length)}) {
      Bytes n_minus_1 = n;
      n_minus_1[length - 1] ^= 1;
      const Bytes zero(length, 0);
      Bytes one(length, 0), two(length, 0);
      one.back() = 1;
      two.back() = 2;
      for (const Bytes& a : {zero, one, two, n_minus_1, numbers.below(n)}) {
        expect_agreement(a, n, Bytes{0x01});              // exponent 1
        expect_agreement(a, n, all_ones);                 // every bit set, full length
        expect_agreement(a, n, Bytes{0x01, 0x00, 0x01});  // 65537
        expect_agreement(a, n, numbers.random(length));   // random, full length
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RsaRawKernel, ::testing::Values(RsaKernel::kPortable, RsaKernel::kMulxAdx),
                         [](const ::testing::TestParamInfo<RsaKernel>& kernel) {
                           return kernel.param == RsaKernel::kMulxAdx ? "MulxAdx" : "Portable";
                         });

// cpu_flags reads the flags line of /proc/cpuinfo, empty when there is none.
std::string cpu_flags() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("flags", 0) == 0) return line + " ";
  }
  return "";
}

// rsa_raw runs the mulx/adx kernel exactly when the kernel's instructions are
// there, as the kernel reports them in /proc/cpuinfo, and gives the same bytes
// as when asked for that kernel by name.
TEST(RsaRawKernelChoice, FollowsTheProcessor) {
  const std::string flags = cpu_flags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  const bool mulx_adx = flags.find(" bmi2 ") != std::string::npos && flags.find(" adx ") != std::string::npos;
  EXPECT_EQ(rsa_raw_kernel_available(RsaKernel::kMulxAdx), mulx_adx);
  EXPECT_EQ(rsa_raw_kernel(), mulx_adx ? RsaKernel::kMulxAdx : RsaKernel::kPortable);
  EXPECT_STREQ(rsa_raw_kernel_name(rsa_raw_kernel()), mulx_adx ? "mulx-adx" : "portable");
  EXPECT_TRUE(rsa_raw_kernel_available(RsaKernel::kPortable));

  Numbers numbers(3);
  const Bytes n = numbers.key_modulus(128), a = numbers.below(n), d = numbers.random(128);
  Bytes out(128, 0xEE);
  ASSERT_EQ(rsa_raw(a.data(), n.data(), 128, d.data(), 128, out.data()), RsaRawResult::kOk);
  EXPECT_EQ(out, with_kernel(rsa_raw_kernel(), a, n, d));
}

}  // namespace
