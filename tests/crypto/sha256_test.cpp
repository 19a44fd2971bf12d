// SHA-256 against the FIPS 180-4 example vectors, whole and in pieces, on
// each engine this processor can run, and both engines against mbed TLS's
// one-shot function over every message length to 2000 bytes fed in random
// pieces, one message at a time and several at once; SHA-1's and SHA-256's
// choice of engine against the kernel's list of the processor's flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <mbedtls/sha256.h>

#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "sha_engines.h"
#include "support/hex.h"

namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"abc", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"empty", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"448 bits, padding spills into a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
    {"one million a", std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
};

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.message.data());
    const Sha256Digest whole = sha256(bytes, v.message.size());
    EXPECT_EQ(hex_of(whole.data(), whole.size()), v.digest);
    Sha256Context context;
    sha256_init(context);
    for (std::size_t at = 0; at < v.message.size(); at += 7)
      sha256_update(context, bytes + at, std::min<std::size_t>(7, v.message.size() - at));
    Sha256Digest pieces{};
    sha256_final(pieces, context);
    EXPECT_EQ(pieces, whole);
  }
}

// digest_on digests message on engine, fed in pieces of at most piece bytes.
Sha256Digest digest_on(Sha256Engine engine, const std::uint8_t* message, std::size_t size, std::size_t piece) {
  Sha256Context context;
  sha256_init(context, engine);
  EXPECT_EQ(context.engine, engine);
  for (std::size_t at = 0; at < size; at += piece) sha256_update(context, message + at, std::min(piece, size - at));
  Sha256Digest digest{};
  sha256_final(digest, context);
  return digest;
}

using Sha256Engines = ShaEngines<Sha256Engine, sha256_engine_available>;

TEST_P(Sha256Engines, KnownDigestsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.message.data());
    // Whole, then in pieces that straddle block ends in every way: one
    // byte at a time, 7, 63 and 65.
    for (std::size_t piece : {v.message.size() + 1, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{65}}) {
      if (piece == 1 && v.message.size() > 1000) continue;
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Sha256Digest digest = digest_on(GetParam(), bytes, v.message.size(), piece);
      EXPECT_EQ(hex_of(digest.data(), digest.size()), v.digest);
    }
  }
}

// Every length from 0 to 2000 bytes, each cut into pieces of random sizes
// (0 included) at random offsets into the buffer: the engine, one context
// started again for every message, agrees with mbed TLS's one-shot digest.
TEST_P(Sha256Engines, AgreesWithMbedTlsOnEveryLengthInRandomPieces) {
  std::mt19937 random(20261215);
  std::vector<std::uint8_t> buffer(2000 + 16);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
  Sha256Context context;
  for (std::size_t length = 0; length <= 2000; ++length) {
    const std::uint8_t* message = buffer.data() + random() % 16;
    std::uint8_t expected[32];
    ASSERT_EQ(mbedtls_sha256_ret(message, length, expected, 0), 0);
    sha256_init(context, GetParam());
    std::ostringstream cuts;
    for (std::size_t at = 0; at < length;) {
      const std::size_t piece = std::min<std::size_t>(random() % 150, length - at);
      cuts << piece << ' ';
      sha256_update(context, message + at, piece);
      at += piece;
    }
    Sha256Digest digest{};
    sha256_final(digest, context);
    ASSERT_EQ(hex_of(digest.data(), digest.size()), hex_of(expected, sizeof expected))
        << length << " bytes in pieces " << cuts.str();
  }
}

// Several messages at once: lengths that end their padding in one block or
// two, equal and unequal block counts (1024 is a store record), empty ones,
// odd counts (the last message alone), up to nine, then random groups to
// 2000 bytes; each digest agrees with mbed TLS's one-shot.
TEST_P(Sha256Engines, ManyAgreeWithMbedTlsOnEachMessage) {
  std::mt19937 random(1024);
  constexpr std::size_t kMost = 9;
  std::vector<std::uint8_t> buffer(kMost * 2016);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
  std::vector<std::vector<std::size_t>> groups = {
      {},
      {0},
      {55, 56},
      {56, 55, 63, 64},
      {119, 120, 0},
      {1024, 1024, 1024, 1024},
      {1024, 1024, 1024, 695},
      {0, 2000, 1, 1999, 128, 127, 64, 65, 1000},
  };
  for (int i = 0; i < 300; ++i) {
    std::vector<std::size_t> group(1 + random() % kMost);
    for (auto& length : group) length = random() % 2001;
    groups.push_back(group);
  }
  for (const auto& lengths : groups) {
    std::vector<const std::uint8_t*> messages;
    std::vector<Sha256Digest> digests(lengths.size());
    std::string named;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      messages.push_back(buffer.data() + 2016 * k + random() % 16);
      named += std::to_string(lengths[k]) + " ";
    }
    sha256_many(GetParam(), messages.data(), lengths.data(), digests.data(), lengths.size());
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      std::uint8_t expected[32];
      ASSERT_EQ(mbedtls_sha256_ret(messages[k], lengths[k], expected, 0), 0);
      ASSERT_EQ(hex_of(digests[k].data(), digests[k].size()), hex_of(expected, sizeof expected))
          << "message " << k << " of lengths " << named;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, Sha256Engines, ::testing::Values(Sha256Engine::kMbedTls, Sha256Engine::kShaNi),
                         engine_name<Sha256Engine>);

// The kernel's view of the processor and the program's must agree: a cpuid
// check gone wrong would silently leave every digest on the slow path and
// skip the tests of the fast one. SHA-1 asks the same question.
TEST(Sha256, TakesTheShaExtensionsWhereTheKernelListsThem) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::istringstream words(line + ' ');
  bool sha = false, ssse3 = false, sse41 = false;
  for (std::string w; words >> w;) {
    sha |= w == "sha_ni";
    ssse3 |= w == "ssse3";
    sse41 |= w == "sse4_1";
  }
  const bool listed = sha && ssse3 && sse41;
  EXPECT_EQ(sha256_engine_available(Sha256Engine::kShaNi), listed);
  EXPECT_EQ(sha256_best_engine(), listed ? Sha256Engine::kShaNi : Sha256Engine::kMbedTls);
  Sha256Context context;
  sha256_init(context);
  EXPECT_EQ(context.engine, sha256_best_engine());
  EXPECT_EQ(sha1_engine_available(Sha1Engine::kShaNi), listed);
  EXPECT_EQ(sha1_best_engine(), listed ? Sha1Engine::kShaNi : Sha1Engine::kMbedTls);
  Sha1Context sha1_context;
  sha1_init(sha1_context);
  EXPECT_EQ(sha1_context.engine, sha1_best_engine());
}

}  // namespace
