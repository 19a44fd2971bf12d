// The issuer key checks. The shared-factor check of a new 1984-bit issuer
// key against a register of 100,000 certified 1984-bit moduli: certif.bin
// read in 64 KiB blocks, each in-use record's modulus multiplied into the
// product modulo the new key, one gcd at the end; against a plain read of
// the same file (warm cache). Naming the record that shares a prime in such
// a register, by halves, against that check itself. And every check of the
// key alone, against one signing exponentiation of the same size.
#include <fcntl.h>
#include <mbedtls/bignum.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "certificate_register.h"
#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
#include "certstore/issuer_moduli.h"
#include "crypto/issuer_key_checks.h"
#include "crypto/rsa_raw.h"
#include "paired.h"
#include "support/scripted_terminal.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kModulusBytes = 248;
constexpr std::size_t kBlock = kRegisterBlock;

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int random_bytes(void* state, unsigned char* out, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(splitmix(*static_cast<std::uint64_t*>(state)));
  return 0;
}

// new_issuer_modulus makes a 1984-bit RSA modulus from two 992-bit primes.
bool new_issuer_modulus(std::uint8_t out[kModulusBytes]) {
  std::uint64_t state = 1984;
  mbedtls_mpi p, q, n;
  mbedtls_mpi_init(&p);
  mbedtls_mpi_init(&q);
  mbedtls_mpi_init(&n);
  int ret = mbedtls_mpi_gen_prime(&p, 992, 0, random_bytes, &state);
  if (ret == 0) ret = mbedtls_mpi_gen_prime(&q, 992, 0, random_bytes, &state);
  if (ret == 0) ret = mbedtls_mpi_mul_mpi(&n, &p, &q);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&n, out, kModulusBytes);
  mbedtls_mpi_free(&p);
  mbedtls_mpi_free(&q);
  mbedtls_mpi_free(&n);
  return ret == 0 && out[0] != 0;
}

// random_modulus completes a record with a random odd 1984-bit modulus
// (length in bits at offset 42, modulus at offset 52).
void random_modulus(std::uint8_t* r, void* state) {
  store_le16(&r[cert::kIssuerBits], static_cast<std::uint16_t>(8 * kModulusBytes));
  random_bytes(state, &r[cert::kModulus], kModulusBytes);
  r[cert::kModulus] |= 0x80;
  r[cert::kModulus + kModulusBytes - 1] |= 0x01;
}

// shared_factor_scan is the whole check: -1 when the store cannot be read,
// else 1 when a stored modulus shares a prime with the new one, 0 when none.
int shared_factor_scan(const std::uint8_t* new_modulus, long& multiplied) {
  static std::array<std::uint8_t, kBlock> block;
  static SharedFactorCheck check;
  if (!shared_factor_start(check, new_modulus, kModulusBytes)) return -1;
  const int fd = ::open(kCertificateStoreName, O_RDONLY);
  if (fd < 0) return -1;
  for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(cert::kSize) <= n; at += cert::kSize) {
      const std::uint8_t* r = &block[static_cast<std::size_t>(at)];
      if (r[cert::kInUse] == 0) continue;
      const int bytes = clamp_length(static_cast<std::int16_t>(load_le16(&r[cert::kIssuerBits])) / 8,
                                     static_cast<int>(cert::kModulusSize));
      shared_factor_add(check, &r[cert::kModulus], bytes, &r[cert::kSerial]);
    }
  }
  ::close(fd);
  multiplied = check.multiplied;
  return shared_factor_found(check) ? 1 : 0;
}

void BM_SharedFactorCheck(benchmark::State& state) {
  ScratchDir dir;
  static std::uint8_t new_modulus[kModulusBytes];
  std::uint64_t store_state = 42;
  if (!new_issuer_modulus(new_modulus) || !write_register(kRecords, random_modulus, &store_state)) {
    state.SkipWithError("cannot make the key or write certif.bin");
    return;
  }
  long multiplied = 0;
  const long expected = static_cast<long>(kRecords) * static_cast<long>(cert::kSize);
  // Warm the page cache and check both sides before timing anything.
  if (plain_read() != expected || shared_factor_scan(new_modulus, multiplied) != 0 || multiplied != kRecords) {
    state.SkipWithError("the check or the read went wrong");
    return;
  }
  static const std::string what = std::string("shared-factor check (") + shared_factor_path_name(shared_factor_path()) +
                                  "), 1984-bit key vs 100,000 stored 1984-bit moduli";
  run_interleaved(
      state, what.c_str(),
      "read + Montgomery product + gcd", "read() in 64 KiB blocks", {Goal::kCeiling, 3.0},
      [] {
        long m = 0;
        benchmark::DoNotOptimize(shared_factor_scan(new_modulus, m));
      },
      [] { benchmark::DoNotOptimize(plain_read()); });
}
BENCHMARK(BM_SharedFactorCheck)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// sharing_moduli makes two 1984-bit RSA moduli on one 992-bit prime: p * q
// (the new key) and p * r (the certified one that shares it).
bool sharing_moduli(std::uint8_t key[kModulusBytes], std::uint8_t sharing[kModulusBytes]) {
  std::uint64_t state = 1985;
  mbedtls_mpi p, q, r, n;
  mbedtls_mpi_init(&p);
  mbedtls_mpi_init(&q);
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&n);
  int ret = mbedtls_mpi_gen_prime(&p, 992, 0, random_bytes, &state);
  if (ret == 0) ret = mbedtls_mpi_gen_prime(&q, 992, 0, random_bytes, &state);
  if (ret == 0) ret = mbedtls_mpi_gen_prime(&r, 992, 0, random_bytes, &state);
  if (ret == 0) ret = mbedtls_mpi_mul_mpi(&n, &p, &q);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&n, key, kModulusBytes);
  if (ret == 0) ret = mbedtls_mpi_mul_mpi(&n, &p, &r);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&n, sharing, kModulusBytes);
  mbedtls_mpi_free(&p);
  mbedtls_mpi_free(&q);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&n);
  return ret == 0 && key[0] != 0 && sharing[0] != 0;
}

// The register of the naming line: random moduli, and the sharing one in
// the last record, which the search reaches by keeping the upper half at
// every step.
struct SharingRegister {
  std::uint64_t state;
  const std::uint8_t* sharing;
};

void random_or_sharing_modulus(std::uint8_t* r, void* context) {
  auto& reg = *static_cast<SharingRegister*>(context);
  random_modulus(r, &reg.state);
  const int serial = (r[cert::kSerial] << 16) | (r[cert::kSerial + 1] << 8) | r[cert::kSerial + 2];
  if (serial == kRecords) std::memcpy(&r[cert::kModulus], reg.sharing, kModulusBytes);
}

void add_stored(void* context, const std::uint8_t* modulus, int length, const std::uint8_t serial[cert::kSerialSize]) {
  shared_factor_add(*static_cast<SharedFactorCheck*>(context), modulus, length, serial);
}

// screening_check is the shared-prime check as the screening runs it: 1
// when a record shares a prime, 0 when none does, -1 when it cannot run.
int screening_check(SharedFactorCheck& check, const std::uint8_t* new_modulus, long& records) {
  if (!shared_factor_start(check, new_modulus, kModulusBytes)) return -1;
  if (for_each_issuer_modulus(add_stored, &check, &records) != ResultCode::kSuccess) return -1;
  return shared_factor_found(check) ? 1 : 0;
}

// BM_NamingSharingRecord: once the check has found that a record of the
// register shares a prime with the new key, name_sharing_certificate names
// it by halves (the lower half's product modulo the key, one gcd, keep a
// half); against the check itself, through the same store reader.
void BM_NamingSharingRecord(benchmark::State& state) {
  ScratchDir dir;
  static std::uint8_t key[kModulusBytes], sharing[kModulusBytes];
  static SharedFactorCheck check, timed;
  static long records = 0;
  if (!sharing_moduli(key, sharing)) {
    state.SkipWithError("cannot make the moduli");
    return;
  }
  SharingRegister reg{42, sharing};
  if (!write_register(kRecords, random_or_sharing_modulus, &reg)) {
    state.SkipWithError("cannot write certif.bin");
    return;
  }
  std::uint8_t serial[cert::kSerialSize] = {};
  bool named = false;
  // Warm the page cache and check both sides before timing anything.
  if (screening_check(check, key, records) != 1 || records != kRecords ||
      name_sharing_certificate(check, records, serial, named) != ResultCode::kSuccess || !named ||
      serial[0] != 0x01 || serial[1] != 0x86 || serial[2] != 0xA0) {
    state.SkipWithError("the check or the naming went wrong");
    return;
  }
  run_interleaved(
      state, "naming the sharing record in 100,000 (1984 bits, the last one)",
      "name_sharing_certificate (bisection)", "the shared-prime check itself", {Goal::kCeiling, 2.0},
      [] {
        std::uint8_t s[cert::kSerialSize];
        bool n = false;
        benchmark::DoNotOptimize(name_sharing_certificate(check, records, s, n));
      },
      [] {
        long r = 0;
        benchmark::DoNotOptimize(screening_check(timed, key, r));
      });
}
BENCHMARK(BM_NamingSharingRecord)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The naming as it was: one gcd of the new modulus with each stored modulus
// in turn, up to the first that shares a prime.
struct GcdPerRecord {
  const std::uint8_t* modulus;
  bool found;
};

void gcd_per_record(void* context, const std::uint8_t* modulus, int length, const std::uint8_t*) {
  auto& search = *static_cast<GcdPerRecord*>(context);
  if (search.found) return;
  search.found = shares_prime_factor(modulus, length, search.modulus, kModulusBytes);
}

// BM_NamingBefore: the "before" line of the naming, on the same register.
void BM_NamingBefore(benchmark::State& state) {
  ScratchDir dir;
  static std::uint8_t key[kModulusBytes], sharing[kModulusBytes];
  static SharedFactorCheck timed;
  SharingRegister reg{42, sharing};
  if (!sharing_moduli(key, sharing) || !write_register(kRecords, random_or_sharing_modulus, &reg)) {
    state.SkipWithError("cannot make the moduli or write certif.bin");
    return;
  }
  run_interleaved(
      state, "before: naming the sharing record in 100,000, one gcd per record", "shares_prime_factor per record",
      "the shared-prime check itself", {Goal::kNone, 0},
      [] {
        GcdPerRecord search{key, false};
        benchmark::DoNotOptimize(for_each_issuer_modulus(gcd_per_record, &search));
      },
      [] {
        long r = 0;
        benchmark::DoNotOptimize(screening_check(timed, key, r));
      });
}
BENCHMARK(BM_NamingBefore)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_SingleKeyChecks: everything the screening runs on the key itself (the
// exponent, the issuer identifier, and the modulus: small factors below 2^24,
// prime, square and Fermat, perfect powers, both fingerprint rules) for a
// sound 1984-bit key, which passes them all and so runs every one; against
// rsa_raw with a 248-byte exponent on the same modulus, the step that signs.
void BM_SingleKeyChecks(benchmark::State& state) {
  static std::uint8_t modulus[kModulusBytes];
  static std::uint8_t exponent[kModulusBytes], input[kModulusBytes], output[kModulusBytes];
  if (!new_issuer_modulus(modulus)) {
    state.SkipWithError("cannot make the key");
    return;
  }
  std::uint64_t random_state = 248;
  random_bytes(&random_state, exponent, sizeof exponent);
  exponent[0] = static_cast<std::uint8_t>(modulus[0] - 1);  // below the modulus, full length
  random_bytes(&random_state, input, sizeof input);
  input[0] = 0x6A;
  input[kModulusBytes - 1] = 0xBC;
  static const std::uint8_t kExponent[] = {0x01, 0x00, 0x01};
  static const std::uint8_t kIssuerId[] = {0x47, 0x61, 0x73, 0xFF};
  if (check_exponent(kExponent, 3) != KeyFinding::kNone || check_issuer_id(kIssuerId) != KeyFinding::kNone ||
      check_modulus(modulus, kModulusBytes) != KeyFinding::kNone ||
      rsa_raw(input, modulus, kModulusBytes, exponent, kModulusBytes, output) != RsaRawResult::kOk) {
    state.SkipWithError("the key does not pass, or the exponentiation fails");
    return;
  }
  run_interleaved(
      state, "single-key checks, 1984-bit key (prime, powers, factors to 2^24, Fermat, both fingerprints)",
      "check_exponent + check_issuer_id + check_modulus", "rsa_raw, 1984 bits, full-size d", {Goal::kCeiling, 15.0},
      [] {
        benchmark::DoNotOptimize(check_exponent(kExponent, 3));
        benchmark::DoNotOptimize(check_issuer_id(kIssuerId));
        benchmark::DoNotOptimize(check_modulus(modulus, kModulusBytes));
      },
      [] { benchmark::DoNotOptimize(rsa_raw(input, modulus, kModulusBytes, exponent, kModulusBytes, output)); });
}
BENCHMARK(BM_SingleKeyChecks)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
