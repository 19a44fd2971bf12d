// Issuer key checks on tables: exponents and their field lengths, issuer
// identifiers, hand-made numbers with known small factors, primes,
// pseudoprimes, squares and powers, and moduli made by the weak-key fixtures
// for every refusal; the shared-factor accumulator against stores of
// unrelated moduli with one sharing a prime, renewals and mixed lengths, and
// taken in parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/issuer_key_checks.h"
#include "support/hex.h"
#include "support/weak_key_fixtures.h"

namespace {

ByteVec hex(std::string_view text) { return bytes_of(hex_bytes(text)); }

int size_of(const ByteVec& v) { return static_cast<int>(v.size()); }

struct ExponentCase {
  const char* name;
  const char* exponent;
  KeyFinding want;
};
// The table fixes which finding wins where two apply. The field length goes first: 1 in four bytes
// is too long, not one. Then comes the value: 1 in three bytes is one and 5 in two bytes is not
// standard, though both have leading zeros. A leading zero is reported just for an otherwise
// accepted value, as in 0003.
constexpr ExponentCase kExponents[] = {
    {"0", "00", KeyFinding::kExponentEven},
    {"1", "01", KeyFinding::kExponentOne},
    {"1 in four bytes", "00000001", KeyFinding::kExponentFieldTooLong},
    {"2", "02", KeyFinding::kExponentEven},
    {"3", "03", KeyFinding::kNone},
    {"3 in two bytes", "0003", KeyFinding::kExponentLeadingZero},
    {"3 in three bytes", "000003", KeyFinding::kExponentLeadingZero},
    {"3 in four bytes", "00000003", KeyFinding::kExponentFieldTooLong},
    {"5", "05", KeyFinding::kExponentNotStandard},
    {"5 in two bytes: the value is the warning shown", "0005", KeyFinding::kExponentNotStandard},
    {"17", "11", KeyFinding::kExponentNotStandard},
    {"65536", "010000", KeyFinding::kExponentEven},
    {"65537", "010001", KeyFinding::kNone},
    {"65537 in four bytes", "00010001", KeyFinding::kExponentFieldTooLong},
    {"65539", "010003", KeyFinding::kExponentNotStandard},
    {"2^24 - 1, the largest three-byte field", "FFFFFF", KeyFinding::kExponentNotStandard},
    {"0 in three bytes", "000000", KeyFinding::kExponentEven},
    {"1 in three bytes", "000001", KeyFinding::kExponentOne},
    {"2^32 - 1", "FFFFFFFF", KeyFinding::kExponentFieldTooLong},
    {"2^32 - 2", "FFFFFFFE", KeyFinding::kExponentFieldTooLong},
};

TEST(IssuerKeyChecks, Exponents) {
  for (const auto& c : kExponents) {
    SCOPED_TRACE(c.name);
    const ByteVec e = hex(c.exponent);
    EXPECT_EQ(check_exponent(e.data(), size_of(e)), c.want);
  }
}

struct IssuerIdCase {
  const char* id;
  KeyFinding want;
};
// An identifier is eight half-bytes: decimal digits first, and from the first F on nothing but F.
// 12F4FFFF fails at the 4 behind an F, 12345FFE at the E that ends it.
constexpr IssuerIdCase kIssuerIds[] = {
    {"476173FF", KeyFinding::kNone},                 // 6 digits, F padding
    {"12345FFF", KeyFinding::kNone},                 // odd digit count
    {"12345678", KeyFinding::kNone},                 // 8 digits, no padding
    {"1234567F", KeyFinding::kNone},
    {"123A5FFF", KeyFinding::kIssuerIdNotDecimal},   // A among the digits
    {"12345FFE", KeyFinding::kIssuerIdNotDecimal},   // E in the padding
    {"12F4FFFF", KeyFinding::kIssuerIdNotDecimal},   // F then a digit: not padding
    {"1234567F", KeyFinding::kNone},
    {"B2345678", KeyFinding::kIssuerIdNotDecimal},
    {"123456FA", KeyFinding::kIssuerIdNotDecimal},
};

TEST(IssuerKeyChecks, IssuerIdentifiers) {
  for (const auto& c : kIssuerIds) {
    SCOPED_TRACE(c.id);
    const ByteVec id = hex(c.id);
    EXPECT_EQ(check_issuer_id(id.data()), c.want);
  }
}

struct SmallFactorCase {
  const char* name;
  std::string number;
  // 0 stands for no prime factor below 2^16; it does not mean that the number is prime.
  std::uint32_t want;
};

TEST(IssuerKeyChecks, SmallFactorsOfHandMadeNumbers) {
  // 65521 is the largest prime below 2^16, so its square and 65537 * 65539 sit on either side of
  // the limit. Of 65519 * 65521 the smaller factor has to come back. 2^512 - 1 is 4^256 - 1 and so
  // divisible by 3.
  const SmallFactorCase cases[] = {
      {"2^32 + 1 = 641 * 6700417", "0100000001", 641},
      {"65521^2", "FFE200E1", 65521},
      {"65519 * 65521", "FFE000FF", 65519},
      {"65537 * 65539: both primes above 2^16", "0100040003", 0},
      {"2^512 - 1", std::string(128, 'F'), 3},
      {"2^512 + 1, whose smallest prime is 2424833", "01" + std::string(126, '0') + "01", 0},
      {"an even number", "0100000000", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec n = hex(c.number);
    EXPECT_EQ(smallest_small_factor(n.data(), size_of(n)), c.want);
  }
}

TEST(IssuerKeyChecks, PrimeFactorsBelow2To24OfHandMadeNumbers) {
  struct Case {
    const char* name;
    std::string number;
    bool want;
  };
  // The answer tells whether a prime below 2^24 divides the number, not which one. A prime below
  // the limit counts as its own factor, so 16777213 alone gives true, while 1 has no prime factor.
  const Case cases[] = {
      {"2^512 + 1, whose smallest prime is 2424833", "01" + std::string(126, '0') + "01", true},
      {"65537 * 65539: both above 2^16", "0100040003", true},
      {"16777213, the largest prime below 2^24, itself", "FFFFFD", true},
      {"16777213 * 16777259", "01000027FFFF7F", true},
      {"16777259, the first prime above 2^24", "0100002B", false},
      {"16777259^2", "01000056000739", false},
      {"2^127 - 1, a prime", "7F" + std::string(30, 'F'), false},
      {"2^32 + 1 = 641 * 6700417", "0100000001", true},
      {"1", "01", false},
      {"an even number", "0100000000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec n = hex(c.number);
    EXPECT_EQ(has_small_prime_factor(n.data(), size_of(n)), c.want);
  }
  // Every prime below 2^24 is in the product, the ones the sieve crosses
  // off with and the ones it finds: each times a 1000-bit prime.
  const WeakKeyFixtures& f = weak_key_fixtures();
  EXPECT_TRUE(has_small_prime_factor(f.factor_16777213.data(), 128));
  EXPECT_TRUE(has_small_prime_factor(f.factor_65521.data(), 64));
  EXPECT_TRUE(has_small_prime_factor(f.square_small_times_prime.data(), 128));
  EXPECT_FALSE(has_small_prime_factor(f.sound_1984.data(), 248));
  // The base is a 25-bit prime, above 2^24, so this modulus passes here and is left to
  // perfect_power_exponent.
  EXPECT_FALSE(has_small_prime_factor(f.power41_1024.data(), 128));
}

TEST(IssuerKeyChecks, Primes) {
  struct Case {
    const char* name;
    std::string number;
    bool want;
  };
  // Several composites are numbers that pass weak tests. For 341, 2^10 = 1024 = 3 * 341 + 1, so
  // 2^340 leaves 1 as it would for a prime; a strong test with the bases 2, 3, 5 and 7 alone would
  // accept 3215031751.
  const Case cases[] = {
      {"2", "02", true},
      {"3", "03", true},
      {"1", "01", false},
      {"9", "09", false},
      {"341 = 11 * 31, a base-2 Fermat pseudoprime", "0155", false},
      {"561, a Carmichael number", "0231", false},
      {"2047 = 23 * 89, a base-2 strong pseudoprime", "07FF", false},
      {"3215031751, a strong pseudoprime to the bases 2, 3, 5 and 7", "BFA17DC7", false},
      {"2^61 - 1", "1FFFFFFFFFFFFFFF", true},
      {"2^127 - 1", "7F" + std::string(30, 'F'), true},
      {"16777259", "0100002B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec n = hex(c.number);
    EXPECT_EQ(is_prime(n.data(), size_of(n)), c.want);
  }
  const WeakKeyFixtures& f = weak_key_fixtures();
  EXPECT_TRUE(is_prime(f.prime_1024.data(), 128));
  EXPECT_FALSE(is_prime(f.sound_1024.data(), 128));
  EXPECT_FALSE(is_prime(f.sound_1984.data(), 248));
  EXPECT_FALSE(is_prime(f.cube_1024.data(), 128));
}

TEST(IssuerKeyChecks, PerfectPowers) {
  struct Case {
    const char* name;
    std::string number;
    int max_exponent;
    int want;
  };
  // The result is an odd prime exponent, so 2^9 gives 3, not 9, and 2^8 gives 0, is_perfect_square
  // being the test for squares. 2^1979 takes 248 bytes, as 1979 = 8 * 247 + 3 puts 08 before 247
  // zero bytes; lowering the bound to 1973, the prime before it, must hide it.
  const Case cases[] = {
      {"2^9 = 8^3", "0200", 1984, 3},
      {"3^5", "F3", 1984, 5},
      {"7^7", "0C90F7", 1984, 7},
      {"2^8: a square, and no odd power", "0100", 1984, 0},
      {"2^1979, the largest prime exponent of 248 bytes", "08" + std::string(494, '0'), 1984, 1979},
      {"2^1979 with exponents only up to 1973", "08" + std::string(494, '0'), 1973, 0},
      {"2^127 - 1", "7F" + std::string(30, 'F'), 1984, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec n = hex(c.number);
    EXPECT_EQ(perfect_power_exponent(n.data(), size_of(n), c.max_exponent), c.want);
  }
  const WeakKeyFixtures& f = weak_key_fixtures();
  EXPECT_EQ(perfect_power_exponent(f.cube_1024.data(), 128, 1984), 3);
  // A base with no prime factor below 2^24 is itself above 2^24, so a modulus of 1024 bits cannot
  // be more than its 42nd power. That is why a bound of bits / 24 is enough once small factors are
  // ruled out.
  EXPECT_EQ(perfect_power_exponent(f.power41_1024.data(), 128, 1984), 41);
  // check_modulus looks up to bits / 24 = 42 for 1024 bits: 41 is within.
  EXPECT_EQ(perfect_power_exponent(f.power41_1024.data(), 128, 1024 / 24), 41);
  EXPECT_EQ(perfect_power_exponent(f.square_times_prime.data(), 128, 1984), 0);
  EXPECT_EQ(perfect_power_exponent(f.sound_1984.data(), 248, 1984), 0);
}

struct SquareCase {
  const char* number;
  bool square;
  // Steps are counted from the first a at or above the square root: 0 means that a * a - n is
  // already a square, as 4 * 4 - 15 = 1. A negative value in this table marks a number
  // fermat_steps is not run on.
  int fermat;  // fermat_steps with kFermatSteps
};
constexpr SquareCase kSmallNumbers[] = {
    {"0100", true, 0},    // 256 = 16^2
    {"0F", false, 0},     // 15 = 3 * 5: a = 4, b = 1
    {"0D", false, -1},    // 13 is prime: only 1 * 13, far beyond reach for a larger prime
    {"FFE200E1", true, 0},
    {"FFE000FF", false, 0},  // 65519 * 65521: a = 65520, b = 1
};

TEST(IssuerKeyChecks, SquaresAndFermatOnSmallNumbers) {
  for (const auto& c : kSmallNumbers) {
    SCOPED_TRACE(c.number);
    const ByteVec n = hex(c.number);
    EXPECT_EQ(is_perfect_square(n.data(), size_of(n)), c.square);
    // 13 = 7 * 7 - 6 * 6 yields only the trivial 1 * 13, three values of a after 4, so on so small
    // a prime the result would say nothing about the limit.
    if (c.fermat >= 0) {
      EXPECT_EQ(fermat_steps(n.data(), size_of(n), kFermatSteps), c.fermat);
    }
  }
}

TEST(IssuerKeyChecks, ModulusFindings) {
  const WeakKeyFixtures& f = weak_key_fixtures();
  // Copies are changed, since the fixtures are shared with the other tests. sound_512 is odd, so
  // flipping its last bit makes it even and alters nothing else.
  ByteVec first_byte_zero = f.sound_512;
  first_byte_zero[0] = 0;
  ByteVec even = f.sound_512;
  even.back() ^= 1;
  struct Case {
    const char* name;
    const ByteVec& modulus;
    KeyFinding want;
  };
  // Where more than one finding fits, the table fixes which one is given: even before small
  // factor, square before close primes (Fermat's method meets a square at step 0), and the size's
  // own fingerprint before the published one, which roca_512 and roca_1024 also match.
  const Case cases[] = {
      {"sound 512", f.sound_512, KeyFinding::kNone},
      {"sound 1024", f.sound_1024, KeyFinding::kNone},
      {"sound 1984", f.sound_1984, KeyFinding::kNone},
      {"one of two keys on a shared prime, alone", f.shared_first, KeyFinding::kNone},
      {"first byte zero", first_byte_zero, KeyFinding::kModulusFirstByteZero},
      {"even", even, KeyFinding::kModulusEven},
      {"factor 65521", f.factor_65521, KeyFinding::kModulusSmallFactor},
      {"perfect square", f.square, KeyFinding::kModulusSquare},
      {"primes differing in their low bits", f.close_primes, KeyFinding::kModulusClosePrimes},
      {"primes 2^132 apart", f.close_within_reach, KeyFinding::kModulusClosePrimes},
      {"primes 2^137 apart: out of Fermat's reach", f.close_out_of_reach, KeyFinding::kNone},
      {"CVE-2017-15361 structure, 512 bits", f.roca_512, KeyFinding::kModulusFingerprint},
      {"CVE-2017-15361 structure, 1024 bits", f.roca_1024, KeyFinding::kModulusFingerprint},
      {"39-prime structure, 1024 bits", f.roca39_1024, KeyFinding::kModulusPublishedFingerprint},
      {"39-prime structure, 1984 bits", f.roca39_1984, KeyFinding::kModulusPublishedFingerprint},
      {"a prime", f.prime_1024, KeyFinding::kModulusPrime},
      {"the cube of a prime", f.cube_1024, KeyFinding::kModulusPerfectPower},
      {"the 41st power of a 25-bit prime", f.power41_1024, KeyFinding::kModulusPerfectPower},
      {"factor 16777213, just below 2^24", f.factor_16777213, KeyFinding::kModulusSmallFactor},
      {"p^2 * q with p = 1048573", f.square_small_times_prime, KeyFinding::kModulusSmallFactor},
      // Nothing in N alone shows the square factor of large unrelated primes.
      {"p^2 * q with primes of 341 and 342 bits: out of reach", f.square_times_prime, KeyFinding::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_modulus(c.modulus.data(), size_of(c.modulus)), c.want);
  }
}

TEST(IssuerKeyChecks, WhatEachFixtureCarries) {
  const WeakKeyFixtures& f = weak_key_fixtures();
  EXPECT_EQ(smallest_small_factor(f.factor_65521.data(), 64), 65521u);
  EXPECT_EQ(fermat_steps(f.close_primes.data(), 64, kFermatSteps), 0);
  // For primes d apart the steps come to about d^2 / (8 * sqrt(N)). With N near 2^512, 2^132 apart
  // gives 2^264 / 2^259 = 32 steps and 2^137 gives 2^274 / 2^259 = 32768, so kFermatSteps has to
  // stay between the two for both fixtures to serve.
  const int within = fermat_steps(f.close_within_reach.data(), 64, kFermatSteps);
  EXPECT_GT(within, 0);
  EXPECT_LT(within, kFermatSteps);
  EXPECT_EQ(fermat_steps(f.close_out_of_reach.data(), 64, kFermatSteps), -1);
  // With 131072 steps allowed the same modulus does fall, which shows that the -1 above comes from
  // the step limit and not from a search that could never succeed.
  EXPECT_GT(fermat_steps(f.close_out_of_reach.data(), 64, 1 << 17), kFermatSteps);
  // The fingerprint holds for the weak keys only, at each size's primorial.
  EXPECT_TRUE(has_roca_fingerprint(f.roca_512.data(), 64));
  EXPECT_TRUE(has_roca_fingerprint(f.roca_1024.data(), 128));
  EXPECT_FALSE(has_roca_fingerprint(f.sound_512.data(), 64));
  EXPECT_FALSE(has_roca_fingerprint(f.sound_1024.data(), 128));
  EXPECT_FALSE(has_roca_fingerprint(f.sound_1984.data(), 248));
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const ByteVec n = random_odd_modulus(64, seed);
    EXPECT_FALSE(has_roca_fingerprint(n.data(), 64)) << "seed " << seed;
  }
  // The published rule's primes end at 167 whatever the size: it flags the
  // 39-prime structure at 1024 and 1984 bits, which the size's primorial misses.
  EXPECT_FALSE(has_roca_fingerprint(f.roca39_1024.data(), 128));
  EXPECT_FALSE(has_roca_fingerprint(f.roca39_1984.data(), 248));
  struct Published {
    const char* name;
    const ByteVec& modulus;
    bool want;
  };
  // The 39 primes are the first ones of the larger products too, so a modulus built on 71 primes
  // also matches the published rule, while those built on 39 fail the larger tests above.
  const Published published[] = {
      {"39 primes, 1024 bits", f.roca39_1024, true}, {"39 primes, 1984 bits", f.roca39_1984, true},
      {"39 primes, 512 bits", f.roca_512, true},     {"71 primes, 1024 bits", f.roca_1024, true},
      {"sound 512", f.sound_512, false},             {"sound 1024", f.sound_1024, false},
      {"sound 1984", f.sound_1984, false},
  };
  for (const auto& c : published) {
    EXPECT_EQ(has_published_roca_fingerprint(c.modulus.data(), size_of(c.modulus)), c.want) << c.name;
  }
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const ByteVec n = random_odd_modulus(248, seed);
    EXPECT_FALSE(has_published_roca_fingerprint(n.data(), 248)) << "seed " << seed;
  }
}

TEST(IssuerKeyChecks, PrimorialBySize) {
  // Each pair is a length in bytes and the number of primes expected for it. 120 and 128 lie on
  // the two sides of one step, 240 and 248 on those of the next.
  const int cases[][2] = {{64, 39}, {120, 39}, {128, 71}, {240, 71}, {248, 126}};
  for (const auto& c : cases) EXPECT_EQ(roca_primorial_primes(c[0]), c[1]) << c[0] << " bytes";
}

TEST(IssuerKeyChecks, RefusalsAndWarningsHaveReasons) {
  // kCheckFailed stands among the refusals: a check that could not be carried out has to stop a
  // key just as a bad result does.
  const KeyFinding refusals[] = {
      KeyFinding::kExponentFieldTooLong, KeyFinding::kExponentEven,       KeyFinding::kExponentOne,
      KeyFinding::kModulusFirstByteZero, KeyFinding::kModulusEven,        KeyFinding::kModulusSmallFactor,
      KeyFinding::kModulusPrime,         KeyFinding::kModulusSquare,      KeyFinding::kModulusClosePrimes,
      KeyFinding::kModulusPerfectPower,  KeyFinding::kModulusFingerprint, KeyFinding::kModulusPublishedFingerprint,
      KeyFinding::kModulusSharesFactor,  KeyFinding::kModulusSharesCaFactor, KeyFinding::kCheckFailed};
  const KeyFinding warnings[] = {KeyFinding::kExponentNotStandard, KeyFinding::kExponentLeadingZero,
                                 KeyFinding::kIssuerIdNotDecimal, KeyFinding::kModulusAlreadyCertified};
  for (KeyFinding f : refusals) {
    EXPECT_TRUE(is_refusal(f));
    EXPECT_GT(std::string(finding_reason(f)).size(), 10u);
  }
  for (KeyFinding f : warnings) {
    EXPECT_FALSE(is_refusal(f));
    EXPECT_GT(std::string(finding_reason(f)).size(), 10u);
  }
  EXPECT_FALSE(is_refusal(KeyFinding::kNone));
  EXPECT_STREQ(finding_reason(KeyFinding::kModulusAlreadyCertified), "the same modulus is already certified");
  // The exponent's refusal names both forms an issuer may use.
  EXPECT_STREQ(finding_reason(KeyFinding::kExponentFieldTooLong),
               "the exponent field is longer than 3 bytes; issuers' exponents are 3 (1 byte: 03) or 65537 "
               "(3 bytes: 010001)");
}

// ---- Shared factors ----------------------------------------------------------

struct Stored {
  ByteVec modulus;
  std::uint32_t serial;
};

struct Outcome {
  bool started = false;
  bool found = false;
  // Moduli taken into the product; renewals are counted in identical instead, and all-zero records
  // in neither.
  long multiplied = 0;
  long identical = 0;
  std::vector<std::uint32_t> renewal_serials;
  std::vector<std::uint32_t> sharing_serials;  // found afterwards, record by record
};

Outcome run_check(const ByteVec& new_modulus, const std::vector<Stored>& store) {
  Outcome out;
  // One object serves all calls, so shared_factor_start has to clear the product and the counts
  // left by the call before.
  static SharedFactorCheck check;
  out.started = shared_factor_start(check, new_modulus.data(), size_of(new_modulus));
  for (const Stored& s : store) {
    const std::uint8_t serial[3] = {static_cast<std::uint8_t>(s.serial >> 16),
                                    static_cast<std::uint8_t>(s.serial >> 8), static_cast<std::uint8_t>(s.serial)};
    shared_factor_add(check, s.modulus.data(), size_of(s.modulus), serial);
  }
  out.found = shared_factor_found(check);
  out.multiplied = check.multiplied;
  out.identical = check.identical;
  // identical counts all renewals, but only the first kKeptRenewalSerials serials are stored, so
  // both bounds are needed to stay inside the array and skip unused entries.
  for (long i = 0; i < check.identical && i < kKeptRenewalSerials; ++i) {
    const std::uint8_t* s = check.identical_serials[i];
    out.renewal_serials.push_back((std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2]);
  }
  // The accumulated product tells only that some stored modulus shares a factor. Finding which one
  // takes a second pass, pair by pair, and that is made just when there is something to find.
  if (out.found) {
    for (const Stored& s : store) {
      // This compares bytes, so a renewal with leading zeros would count as different here and be
      // listed as sharing; no case in Stores has both such a record and a shared prime.
      if (s.modulus != new_modulus &&
          shares_prime_factor(new_modulus.data(), size_of(new_modulus), s.modulus.data(), size_of(s.modulus))) {
        out.sharing_serials.push_back(s.serial);
      }
    }
  }
  return out;
}

// unrelated_store holds `count` random odd moduli of `bytes` bytes, serials from 1.
std::vector<Stored> unrelated_store(int count, int bytes, std::uint64_t seed) {
  std::vector<Stored> store;
  for (int i = 0; i < count; ++i) {
    // Record i uses seed + i, so stores that should differ need seeds at least count apart, as
    // 1200 and 1300 are for 30 records each.
    store.push_back({random_odd_modulus(bytes, seed + static_cast<std::uint64_t>(i)), static_cast<std::uint32_t>(i + 1)});
  }
  return store;
}

// times_three multiplies a big-endian number by 3, one byte longer.
ByteVec times_three(const ByteVec& n) {
  ByteVec out(n.size() + 1);
  unsigned carry = 0;
  // Works from the last byte up; testing before the decrement keeps the unsigned index from
  // wrapping inside the loop. A byte gives at most 255 * 3 + 2 = 767, so the carry is never above
  // 2. FF becomes 02 FD.
  for (std::size_t i = n.size(); i-- > 0;) {
    const unsigned v = n[i] * 3u + carry;
    out[i + 1] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  out[0] = static_cast<std::uint8_t>(carry);
  return out;
}

TEST(SharedFactorCheck, Stores) {
  const WeakKeyFixtures& f = weak_key_fixtures();
  struct Case {
    const char* name;
    ByteVec new_modulus;
    std::vector<Stored> store;
    bool found;
    long multiplied, identical;
    std::vector<std::uint32_t> renewals, sharing;
  };
  // Positions count in the store as it is at that call: in the nested uses the inner record goes
  // in first, and the outer position includes it.
  auto with = [](std::vector<Stored> store, std::size_t at, Stored extra) {
    store.insert(store.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
    return store;
  };
  // The 64 bytes grow to 72 with the same value, so recognising a renewal has to go by value and
  // not by length or raw bytes.
  ByteVec padded = ByteVec(8, 0);  // the new modulus stored with leading zero bytes
  padded.insert(padded.end(), f.shared_second.begin(), f.shared_second.end());
  // Two cases turn on zero. Three times the new modulus makes the product 0 modulo it, and gcd(0,
  // N) = N, so it counts as sharing and stays in the product. An all-zero record would have the
  // same effect without meaning anything, so it must be left out and enters neither count.
  std::vector<Case> cases = {
      {"empty store", f.shared_second, {}, false, 0, 0, {}, {}},
      {"unrelated 512-bit moduli", f.shared_second, unrelated_store(50, 64, 100), false, 50, 0, {}, {}},
      {"one stored modulus shares a prime",
       f.shared_second,
       with(unrelated_store(50, 64, 100), 20, {f.shared_first, 0x0000AA}),
       true, 51, 0, {}, {0x0000AA}},
      {"renewal: the same modulus twice, counted, not multiplied",
       f.shared_second,
       with(with(unrelated_store(10, 64, 300), 3, {f.shared_second, 0x000101}), 7, {f.shared_second, 0x000102}),
       false, 10, 2, {0x000101, 0x000102}, {}},
      {"renewal stored with leading zero bytes",
       f.shared_second,
       with(unrelated_store(5, 64, 400), 0, {padded, 0x123456}),
       false, 5, 1, {0x123456}, {}},
      {"renewal and a shared prime in one store",
       f.shared_second,
       with(with(unrelated_store(10, 64, 500), 2, {f.shared_second, 0x000007}), 9, {f.shared_first, 0x000009}),
       true, 11, 1, {0x000007}, {0x000009}},
      {"1984 bits, shared prime at the end",
       f.shared_second_1984,
       with(unrelated_store(40, 248, 600), 40, {f.shared_first_1984, 0x00ABCD}),
       true, 41, 0, {}, {0x00ABCD}},
      {"1984 bits, unrelated", f.shared_second_1984, unrelated_store(40, 248, 700), false, 40, 0, {}, {}},
      {"512-bit key among 1984-bit moduli",
       f.shared_second,
       with(unrelated_store(20, 248, 800), 5, {f.shared_first, 0x000505}),
       true, 21, 0, {}, {0x000505}},
      {"1984-bit key among 512-bit moduli", f.sound_1984, unrelated_store(20, 64, 900), false, 20, 0, {}, {}},
      {"a stored multiple of the new modulus (product 0)",
       f.shared_second,
       with(unrelated_store(5, 64, 1000), 2, {times_three(f.shared_second), 0x000333}),
       true, 6, 0, {}, {0x000333}},
      {"an all-zero stored modulus is passed over",
       f.shared_second,
       with(unrelated_store(5, 64, 1100), 1, {ByteVec(64, 0), 0x000000}),
       false, 5, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run_check(c.new_modulus, c.store);
    ASSERT_TRUE(out.started);
    EXPECT_EQ(out.found, c.found);
    EXPECT_EQ(out.multiplied, c.multiplied);
    EXPECT_EQ(out.identical, c.identical);
    EXPECT_EQ(out.renewal_serials, c.renewals);
    EXPECT_EQ(out.sharing_serials, c.sharing);
  }
}

TEST(SharedFactorCheck, KeepsTheFirstRenewalSerialsAndCountsAll) {
  const ByteVec& n = weak_key_fixtures().sound_512;
  std::vector<Stored> store;
  // Three more renewals than there are places for serials, numbered from 1, so the last one kept
  // has the number kKeptRenewalSerials.
  for (std::uint32_t i = 1; i <= kKeptRenewalSerials + 3; ++i) store.push_back({n, i});
  const Outcome out = run_check(n, store);
  EXPECT_FALSE(out.found);
  EXPECT_EQ(out.identical, kKeptRenewalSerials + 3);
  ASSERT_EQ(out.renewal_serials.size(), static_cast<std::size_t>(kKeptRenewalSerials));
  EXPECT_EQ(out.renewal_serials.front(), 1u);
  EXPECT_EQ(out.renewal_serials.back(), static_cast<std::uint32_t>(kKeptRenewalSerials));
}

TEST(SharedFactorCheck, RefusesToStartOnModuliItCannotWorkWith) {
  struct Case {
    const char* name;
    std::string modulus;
  };
  // The last modulus is odd and starts with a nonzero byte, so its length, one byte over 248, is
  // all that is wrong with it.
  const Case cases[] = {{"even", "0100"}, {"one", "0001"}, {"zero", "0000"}, {"249 bytes", "01" + std::string(496, '1')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec n = hex(c.modulus);
    static SharedFactorCheck check;
    EXPECT_FALSE(shared_factor_start(check, n.data(), size_of(n)));
    EXPECT_TRUE(shared_factor_found(check));  // nothing may be certified on a check that never ran
  }
}

// A store taken in parts: the records appended after a first scan tested
// on their own, and products of two ranges merged into the whole.
TEST(SharedFactorCheck, PartsOfTheStore) {
  const WeakKeyFixtures& f = weak_key_fixtures();
  const std::uint8_t serial[3] = {0, 0, 1};
  std::vector<ByteVec> first_part, second_part;
  for (const Stored& s : unrelated_store(30, 64, 1200)) first_part.push_back(s.modulus);
  for (const Stored& s : unrelated_store(30, 64, 1300)) second_part.push_back(s.modulus);
  second_part.insert(second_part.begin() + 11, f.shared_first);
  // Going in at 3, this moves shared_first from 11 to 12. The split at 8 below then puts the
  // renewal in the low half and the sharing modulus in the high one.
  second_part.insert(second_part.begin() + 3, f.shared_second);  // a renewal in the second part

  static SharedFactorCheck whole, part;
  ASSERT_TRUE(shared_factor_start(whole, f.shared_second.data(), 64));
  for (const ByteVec& m : first_part) shared_factor_add(whole, m.data(), 64, serial);
  ASSERT_FALSE(shared_factor_found(whole));

  // Only what came after: the restarted check sees the sharing modulus.
  part = whole;
  // Restarting keeps the modulus under test but drops product and counts, so the appended records
  // can be tested without another shared_factor_start and without the earlier records.
  shared_factor_restart(part);
  EXPECT_EQ(part.multiplied, 0);
  EXPECT_FALSE(shared_factor_found(part));
  for (const ByteVec& m : second_part) shared_factor_add(part, m.data(), 64, serial);
  EXPECT_TRUE(shared_factor_found(part));
  EXPECT_EQ(part.multiplied, 31);
  EXPECT_EQ(part.identical, 1);

  // Each half of the second part alone, then both merged into the first.
  static SharedFactorCheck low, high;
  low = whole;
  shared_factor_restart(low);
  high = low;
  for (std::size_t i = 0; i < second_part.size(); ++i) {
    shared_factor_add(i < 8 ? low : high, second_part[i].data(), 64, serial);
  }
  EXPECT_FALSE(shared_factor_found(low));
  EXPECT_TRUE(shared_factor_found(high));
  // Low goes first and brings no finding, so the change to found after the second merge can come
  // only from high.
  ASSERT_TRUE(shared_factor_merge(whole, low));
  EXPECT_FALSE(shared_factor_found(whole));
  ASSERT_TRUE(shared_factor_merge(whole, high));
  EXPECT_TRUE(shared_factor_found(whole));
  // Merging adds the counts: 30 from the first part, 7 from low and 24 from high.
  EXPECT_EQ(whole.multiplied, 30 + 31);
  EXPECT_EQ(whole.identical, 1);

  static SharedFactorCheck other;
  ASSERT_TRUE(shared_factor_start(other, f.sound_512.data(), 64));
  // Each accumulator holds a product modulo its own modulus, so one started on another modulus
  // cannot be combined with it and the merge has to refuse.
  EXPECT_FALSE(shared_factor_merge(whole, other));
}

}  // namespace
