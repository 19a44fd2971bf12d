// SHA-1 against the FIPS 180-1 examples and messages around the padding
// boundaries, whole and in pieces, on each engine this processor can run;
// the engines against each other on every length to 320 bytes fed in
// random pieces; the context wiped on every path, on each engine. Expected
// digests come from the standard or from Python hashlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "sha_engines.h"
#include "support/hex.h"

namespace {

std::vector<std::uint8_t> digest_of(const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> digest(kSha1Size);
  sha1(message.data(), message.size(), digest.data());
  return digest;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Sha1Case {
  const char* name;
  std::string_view text;
  std::size_t repeat;  // the message is text repeated this many times
  std::string_view digest;
};

constexpr Sha1Case kSha1Cases[] = {
    {"FIPS 180-1 A: abc", "abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"FIPS 180-1 B: 448 bits, padding spills into a second block",
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {"FIPS 180-1 C: one million a", "a", 1000000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    {"empty", "", 1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"55 bytes, padding and length fit the block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnop", 1,
     "47B172810795699FE739197D1A1F5960700242F1"},
    {"63 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq0123456", 1,
     "29C0EF998CE715B7A234C95F2B9E59074F74F55B"},
    {"64 bytes, padding is a block of its own", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq01234567", 1,
     "3985C43A4545881EE86E50EA213E54CCF137D78F"},
    {"65 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq012345678", 1,
     "954F9C169FCBF45FB417907152DA009E0EC76207"},
};

std::vector<std::uint8_t> message_of(const Sha1Case& c) {
  std::string message;
  for (std::size_t i = 0; i < c.repeat; ++i) message += c.text;
  return bytes_of(message);
}

TEST(Sha1, KnownDigests) {
  for (const auto& c : kSha1Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_of(message_of(c)), from_hex(c.digest));
  }
}

// digest_on digests message on engine, fed in pieces whose sizes follow
// plan round and round (a 0 in it is an empty update).
std::vector<std::uint8_t> digest_on(Sha1Engine engine, const std::vector<std::uint8_t>& message,
                                    const std::vector<std::size_t>& plan) {
  Sha1Context context;
  sha1_init(context, engine);
  EXPECT_EQ(context.engine, engine);
  std::size_t at = 0;
  for (std::size_t k = 0; at < message.size(); ++k) {
    const std::size_t piece = std::min(plan[k % plan.size()], message.size() - at);
    sha1_update(context, message.data() + at, piece);
    at += piece;
  }
  std::vector<std::uint8_t> digest(kSha1Size);
  sha1_final(digest.data(), context);
  return digest;
}

using Sha1Engines = ShaEngines<Sha1Engine, sha1_engine_available>;

// Whole, then byte at a time and odd piece sizes: every block boundary is
// crossed at a different offset than the one-shot call crosses it.
TEST_P(Sha1Engines, KnownDigestsWholeAndInPieces) {
  const std::vector<std::size_t> piece_plans[] = {{1000001}, {1}, {5, 1, 64, 934}, {63, 2}, {0, 64, 0, 7}, {200}};
  for (const auto& c : kSha1Cases) {
    const auto message = message_of(c);
    for (const auto& plan : piece_plans) {
      SCOPED_TRACE(std::string(c.name) + ", first piece " + std::to_string(plan.front()));
      EXPECT_EQ(digest_on(GetParam(), message, plan), from_hex(c.digest));
    }
  }
}

// A record image is 1004 sealed bytes; this is the split a store reader may use.
TEST(Sha1, RecordSizedMessageInPieces) {
  std::vector<std::uint8_t> image(1004);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const auto want = from_hex("0FFA85D393B08D235C164F16D78DC5102A58C314");
  EXPECT_EQ(digest_of(image), want);

  Sha1Context context;
  sha1_init(context);
  std::size_t at = 0;
  for (std::size_t piece : {5, 1, 64, 934}) {
    sha1_update(context, image.data() + at, piece);
    at += piece;
  }
  ASSERT_EQ(at, image.size());
  std::vector<std::uint8_t> digest(kSha1Size);
  sha1_final(digest.data(), context);
  EXPECT_EQ(digest, want);
}

TEST_P(Sha1Engines, FinalWipesTheContext) {
  Sha1Context context;
  sha1_init(context, GetParam());
  sha1_update(context, reinterpret_cast<const std::uint8_t*>("secret passphrase"), 17);
  std::uint8_t digest[kSha1Size];
  sha1_final(digest, context);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&context);
  EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + sizeof context), std::vector<std::uint8_t>(sizeof context, 0));
}

TEST_P(Sha1Engines, ContextIsReusableAfterInit) {
  Sha1Context context;
  sha1_init(context, GetParam());
  sha1_update(context, reinterpret_cast<const std::uint8_t*>("xyz"), 3);
  std::uint8_t digest[kSha1Size];
  sha1_final(digest, context);
  sha1_init(context, GetParam());
  sha1_update(context, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  sha1_final(digest, context);
  EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + kSha1Size), from_hex(kSha1Cases[0].digest));
}

// A context abandoned half-way (an Escape between two updates) still
// leaves nothing of the secret it was fed: its storage is all zeros once
// it goes out of scope.
TEST_P(Sha1Engines, WipesItselfWhenDestroyedUnfinished) {
  alignas(Sha1Context) unsigned char storage[sizeof(Sha1Context)];
  auto* context = new (storage) Sha1Context;
  const std::vector<std::uint8_t> secret = bytes_of("first custodian");
  sha1_init(*context, GetParam());
  sha1_update(*context, secret.data(), secret.size());
  const std::vector<std::uint8_t> zeros(sizeof storage, 0);
  ASSERT_NE(std::vector<std::uint8_t>(storage, storage + sizeof storage), zeros);
  context->~Sha1Context();
  EXPECT_EQ(std::vector<std::uint8_t>(storage, storage + sizeof storage), zeros);
}

// A context started again on the other engine half-way through a message
// leaves nothing of it behind, and digests the new message right.
TEST_P(Sha1Engines, InitOnTheOtherEngineStartsAfresh) {
  const Sha1Engine other = GetParam() == Sha1Engine::kShaNi ? Sha1Engine::kMbedTls : Sha1Engine::kShaNi;
  if (!sha1_engine_available(other)) GTEST_SKIP() << "this processor runs only one engine";
  Sha1Context context;
  sha1_init(context, other);
  const std::vector<std::uint8_t> secret = bytes_of("second custodian's passphrase, half typed");
  sha1_update(context, secret.data(), secret.size());
  sha1_init(context, GetParam());
  sha1_update(context, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  std::uint8_t digest[kSha1Size];
  sha1_final(digest, context);
  EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + kSha1Size), from_hex(kSha1Cases[0].digest));
}

INSTANTIATE_TEST_SUITE_P(, Sha1Engines, ::testing::Values(Sha1Engine::kMbedTls, Sha1Engine::kShaNi),
                         engine_name<Sha1Engine>);

// Every length from 0 to 320 bytes (five blocks, every padding case), at a
// random offset into the buffer, fed to each engine in its own random
// pieces (0 included): the two digests agree.
TEST(Sha1, EnginesAgreeOnEveryLengthInRandomPieces) {
  if (!sha1_engine_available(Sha1Engine::kShaNi)) GTEST_SKIP() << "this processor has no SHA extensions";
  std::mt19937 random(20261218);
  std::vector<std::uint8_t> buffer(320 + 16);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
  for (std::size_t length = 0; length <= 320; ++length) {
    const std::size_t offset = random() % 16;
    const std::vector<std::uint8_t> message(buffer.begin() + offset, buffer.begin() + offset + length);
    std::vector<std::size_t> plans[2];
    std::ostringstream cuts;
    for (auto& plan : plans) {
      for (int k = 0; k < 8; ++k) plan.push_back(random() % 100);
      plan.push_back(1 + random() % 100);  // no plan of zeros alone
      for (std::size_t piece : plan) cuts << piece << ' ';
      cuts << "/ ";
    }
    ASSERT_EQ(digest_on(Sha1Engine::kShaNi, message, plans[0]), digest_on(Sha1Engine::kMbedTls, message, plans[1]))
        << length << " bytes, piece plans " << cuts.str();
  }
}

}  // namespace
