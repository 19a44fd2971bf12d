// Secret sharing over GF(2^8) against an independent implementation: the
// table below is the output of tests/crypto/shamir_vectors.py (products by
// carry-less multiplication and long division, inverses by search), pasted
// in; rerun the script to rebuild it. Then the properties custody relies
// on: every k of n shares give the secret, k - 1 shares are equally likely
// whatever the secret, a share given twice is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "crypto/sha256.h"
#include "crypto/shamir.h"
#include "support/hex.h"

namespace {

// One row of reference data, all hex. coefficients holds k - 1 rows of 32 bytes, the x^1 row
// first, so it is empty for k = 1. Entries of shares past n stay empty and are not read.
struct SplitVector {
  int k, n;
  std::string_view secret, coefficients;
  std::string_view shares[kShamirMaxShares];
};

// python3 tests/crypto/shamir_vectors.py
constexpr std::string_view kProductTableSha256 = "14A1E7E77CA8A30B5BB53E6310748CE0498EB9E04AB78A44DBEFB6EBFAC8A84B";
// Digest of the 256 inverses in order from 0 to 255. Zero has no inverse in the field, yet it has
// a place here, so the value gf256_inverse returns for 0 is pinned as well.
constexpr std::string_view kInverseTableSha256 = "A0B6126FEF317BB998059C2FCA3DDDB40F2422E049866C3DF87F1FDE4E70A132";
// Each byte position is its own polynomial whose constant term is the secret byte. In the 2 of 2
// row the first byte is C2 with coefficient DB: share 1 is C2 ^ DB = 19, and share 2 is C2 ^ (2 *
// DB) = C2 ^ AD = 6F.
constexpr SplitVector kSplitVectors[] = {
    {1, 1,
     "55778DF55FA4F6E390249AD39EFE1ADA8FA37D3C1CA3916D21BB3FA47C8BA303",
     "",
     {"55778DF55FA4F6E390249AD39EFE1ADA8FA37D3C1CA3916D21BB3FA47C8BA303"}},
    {1, 3,
     "B59BC9C75E3810BA3F204C2F3DA2011DD18DB26762C6EAF2B7E89DF82304F6C2",
     "",
     {"B59BC9C75E3810BA3F204C2F3DA2011DD18DB26762C6EAF2B7E89DF82304F6C2",
      "B59BC9C75E3810BA3F204C2F3DA2011DD18DB26762C6EAF2B7E89DF82304F6C2",
      "B59BC9C75E3810BA3F204C2F3DA2011DD18DB26762C6EAF2B7E89DF82304F6C2"}},
    {2, 2,
     "C2B9387C07E3A153FDF7112C90EC8FD8D085F1F6C60ACBA2A655365EA39258B5",
     "DBDEABBC110674F62F8A283C656065242105DEBE034FD30B2D46E9140A6B7439",
     {"196793C016E5D5A5D27D3910F58CEAFCF1802F48C54518A98B13DF4AA9F92C8C",
      "6F1E751F25EF49A4A3F841545A2C4590928F5691C09476B4FCD9FF76B744B0C7"}},
    {2, 3,
     "ABBB2DFF9E0F0803FE94A8A741AA32ADC6FDE68A672A6741843358D44246F6ED",
     "EBA578030B0C284CAC5FB881799C04FDE5C4908972159251C90DB12A3B60C4A9",
     {"401E55FC9503204F52CB10263836365023397603153FF5104D3EE9FE79263244",
      "66EADDF98817589BBD2AC3BEB3893A4C176EDD83830058E30D292180348665A4",
      "8D4FA5FA831B70D711757B3FCA153EB1F2AA4D0AF115CAB2C42490AA0FE6A10D"}},
    {3, 5,
     "7BC215794252C527FE6066DC9190C49FDE78C1E8E3CC32BCE1518F6F1035535F",
     "C4A8F459D943793145D44B2ECB30E2C30131E2FC6C9F5CDD90EA78D481079B56F79B079E9B639CE6147D81DEBBB33D650FDCA27C8FA886B30E943A5D690F931F",
     {"48F1E6BE007220F0AFC9AC2CE1131B39D095816800FBE8D27F2FCDE6F83D5B16",
      "19D3FA85B14371F0243CC2D5C60AEF8DE047A0E0317FA4E7E2F897B3B607048F",
      "2AE00942F363942775950825B689302BEEAAE060D2487E897C86D53A5E0F0CC6",
      "AF279825782F3901AA8C992BD5959CB42AD3AAB460E8E1207757F9B5E8D9FAF7",
      "9C146BE23A0FDCD6FB2553DBA5164312243EEA3483DF3B4EE929BB3C00D1F2BE"}},
    {4, 5,
     "D5A2A437DDB682B37C1F07F02D84E59B28A6DDAA5BC64A9D435AEFBEB39A9792",
     "A6009F5120D4A35D4CFC40D27A549354DC66FA3F056251AC8EA0F3B1578C582A39230E5748CC3FF16609DCC20FBB0AE62D614C4EFF93A4B76B4B69476839A47E4417336B73CBEAFC27B885C1AC012066B34E8C647C373CBBD2461F310FDBC8AD",
     {"0E96065AC665F4E371521E21F46A5C4F6AEFE7BFDD00833D74F76A7983F4A36B",
      "70963AA7131A3241446F9E38F2FEEB9BD0B315FA4DDBB59B39305553DEFF9B3A",
      "28D032AB39450E2F9B9FB459EE16920015452AACD8AFF48CD4129232CC7D2900",
      "76137AEA6EAF6D2A6E9D65A796CAE7DAAA69D4B214C92291AD0045A4C35D9263",
      "8A1009DAD379BCFEB973D6FBE730E8B7D78FF036F88EF6AE70A2579A3F6D9F26"}},
    {5, 5,
     "83BAC1B0713AABC256330B9D840D59F7DBE3CB8CFC2964CDDCC24FBD1A59AEAD",
     "C1A59A3D9E9DB9BD695E9E1DCA71722A70548E9673530AC9B0CE5FDABF0303E445B923B86959E1A30609F9AA82478BB543E5DC521CFF0A8343B320F5290E683C532837F531A958A817E84FEB1E005846C8562096EE52EEE2D4BCFECB24EC4363DABE90C46454B9AA0CCCB805032CAD32864ED2C0FA8EB06418BE3ABA2360CCAC",
     {"8E30DF04D30312DE22409BC4D117551CA64A6B1E87593A01E3BDF4E38BD84ABA",
      "B4770201606CF860E4DEDE70F51E6F4A8EF8058062C09C35D13D4DBCE61C4995",
      "480DAEBD648E8AA1E2EBF765E404A82E75BE654B4B47908320E7C46EAFC33CD3",
      "61D872E1BA2110F18AC91B189537DE1AF93E5ABADEFDB629948DE906D5711298",
      "7C44ED65E1F42515C93530F2432D5EFEBDC34CE552891FE23901FE5DA22FBD72"}},
};

// Returns nothing because a gtest ASSERT needs a void function. A failed size check leaves only
// this helper, before the copy could overrun the secret; the calling test goes on.
void fill(ShamirSecret& secret, std::string_view hex) {
  const ByteVec bytes = from_hex(hex);
  ASSERT_EQ(bytes.size(), kShamirSecretSize);
  std::copy(bytes.begin(), bytes.end(), secret.bytes.begin());
}

std::string hex_of_secret(const Secret<kShamirSecretSize>& s) { return hex_of(s.data(), s.size()); }

// subsets lists every subset of {1..n} of exactly size members, as bit masks.
std::vector<unsigned> subsets(int n, int size) {
  std::vector<unsigned> out;
  // Bit s stands for share number s + 1. With n = 3 and size = 2 the masks are 3, 5 and 6; size 0
  // gives the single mask 0.
  for (unsigned mask = 0; mask < (1u << n); ++mask)
    if (__builtin_popcount(mask) == size) out.push_back(mask);
  return out;
}

// combine_subset interpolates the shares whose numbers are in mask.
ShamirStatus combine_subset(const ShamirShare* shares, int n, unsigned mask, ShamirSecret& out) {
  // The chosen shares are packed to the front, so n must not exceed kShamirMaxShares.
  ShamirShare picked[kShamirMaxShares];
  std::size_t count = 0;
  for (int s = 0; s < n; ++s) {
    if ((mask & (1u << s)) == 0) continue;
    // The share number has to travel with its bytes, since the position in picked no longer tells
    // it: mask 0b10101 puts shares 1, 3 and 5 at 0, 1 and 2.
    picked[count].x = shares[s].x;
    picked[count].y.bytes = shares[s].y.bytes;
    ++count;
  }
  return shamir_combine({picked, count}, out);
}

TEST(Shamir, FieldArithmeticMatchesTheReference) {
  // FIPS-197 section 4.2's worked products, then every product and inverse
  // through the digests of the reference's whole tables.
  EXPECT_EQ(gf256_mul(0x57, 0x83), 0xC1);
  EXPECT_EQ(gf256_mul(0x57, 0x13), 0xFE);
  std::vector<std::uint8_t> products, inverses;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      products.push_back(gf256_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)));
  for (int a = 0; a < 256; ++a) inverses.push_back(gf256_inverse(static_cast<std::uint8_t>(a)));
  // One digest stands for a whole table, so a mismatch shows that some entry is wrong but not
  // which one.
  const Sha256Digest product_digest = sha256(products.data(), products.size());
  const Sha256Digest inverse_digest = sha256(inverses.data(), inverses.size());
  EXPECT_EQ(hex_of(product_digest.data(), product_digest.size()), kProductTableSha256);
  EXPECT_EQ(hex_of(inverse_digest.data(), inverse_digest.size()), kInverseTableSha256);
}

TEST(Shamir, SplitsAsTheReferenceAndEveryQuorumCombines) {
  for (const SplitVector& v : kSplitVectors) {
    SCOPED_TRACE(testing::Message() << v.k << " of " << v.n);
    ShamirSecret secret;
    fill(secret, v.secret);
    ShamirCoefficients coefficients;
    // For k = 1 there are no rows and nothing is copied; every share then equals the secret.
    const ByteVec rows = from_hex(v.coefficients);
    std::copy(rows.begin(), rows.end(), coefficients.bytes.begin());
    ShamirShare shares[kShamirMaxShares];
    ASSERT_EQ(shamir_split_with(secret, v.k, v.n, coefficients, shares), ShamirStatus::kOk);
    for (int s = 0; s < v.n; ++s) {
      // Numbers start at 1 because the polynomial's value at 0 is the secret itself.
      EXPECT_EQ(shares[s].x, s + 1);
      EXPECT_EQ(hex_of_secret(shares[s].y), v.shares[s]) << "share " << s + 1;
    }
    // Every k-subset, and every larger one, gives the secret back.
    for (int size = v.k; size <= v.n; ++size)
      for (unsigned mask : subsets(v.n, size)) {
        // A fresh output for each subset, so an earlier correct result cannot pass for this one.
        // More than k shares still lie on the same polynomial and give the same constant term.
        ShamirSecret out;
        ASSERT_EQ(combine_subset(shares, v.n, mask, out), ShamirStatus::kOk);
        EXPECT_EQ(hex_of_secret(out), v.secret) << "subset " << mask;
      }
    // No subset of k - 1 does (with these coefficients no byte comes out by chance in all 32).
    for (unsigned mask : subsets(v.n, v.k - 1)) {
      // Only k = 1 yields the empty subset here, and shamir_combine refuses an empty list, which
      // would trip the kOk assertion below.
      if (mask == 0) continue;
      ShamirSecret out;
      // shamir_combine is not told k, so too few shares still return kOk, with a wrong secret.
      // Callers cannot learn from the status that shares are missing.
      ASSERT_EQ(combine_subset(shares, v.n, mask, out), ShamirStatus::kOk);
      EXPECT_NE(hex_of_secret(out), v.secret) << "subset " << mask;
    }
  }
}

TEST(Shamir, FewerThanKSharesAreEquallyLikelyForEverySecret) {
  // For 3 of 5, shares 2 and 5 take each of the 65536 value pairs exactly
  // once as the two coefficients run over all their values, whatever the
  // secret: seeing them tells nothing of it. The 32 bytes of one split
  // carry 32 coefficient pairs at a time.
  for (int secret_byte : {0x00, 0xA7}) {
    SCOPED_TRACE(secret_byte);
    // One counter for each pair of bytes, share 2's in the high half of the index and share 5's in
    // the low half.
    std::vector<int> seen(65536, 0);
    ShamirSecret secret;
    secret.bytes.fill(static_cast<std::uint8_t>(secret_byte));
    for (unsigned first = 0; first < 65536; first += kShamirSecretSize) {
      ShamirCoefficients coefficients;
      for (unsigned j = 0; j < kShamirSecretSize; ++j) {
        // The 16-bit counter first + j supplies both coefficients: 0x1225 gives 0x12 for x^1 and
        // 0x25 for x^2. Steps of 32 cover all 65536 pairs in 2048 splits.
        coefficients.bytes[j] = static_cast<std::uint8_t>((first + j) >> 8);
        coefficients.bytes[kShamirSecretSize + j] = static_cast<std::uint8_t>(first + j);
      }
      ShamirShare shares[5];
      ASSERT_EQ(shamir_split_with(secret, 3, 5, coefficients, shares), ShamirStatus::kOk);
      for (unsigned j = 0; j < kShamirSecretSize; ++j) ++seen[shares[1].y.bytes[j] << 8 | shares[4].y.bytes[j]];
    }
    // There are as many trials as counters, so every counter at exactly 1 means no pair was missed
    // or repeated.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 65536);
  }
}

TEST(Shamir, RandomSplitsDifferAndCombine) {
  ShamirSecret secret;
  fill(secret, "00067880F5E256C7C47EEF1BB4E86325E82DCEBCDFAD870F21490F3DAED05397");
  ShamirShare first[5], second[5];
  ASSERT_EQ(shamir_split(secret, 3, 5, first), ShamirStatus::kOk);
  ASSERT_EQ(shamir_split(secret, 3, 5, second), ShamirStatus::kOk);
  // Two random splits could agree on a given share only if all 32 bytes matched by chance, odds of
  // 1 in 2^256.
  for (int s = 0; s < 5; ++s) EXPECT_NE(first[s].y.bytes, second[s].y.bytes) << "share " << s + 1;
  ShamirSecret out;
  ASSERT_EQ(combine_subset(second, 5, 0b10101, out), ShamirStatus::kOk);
  EXPECT_EQ(out.bytes, secret.bytes);
}

TEST(Shamir, RefusedCountsAndShares) {
  ShamirSecret secret;
  secret.bytes.fill(0x5A);
  // Room for six, so that the refusals of n = 6 below come from the limit on shares and not from a
  // short array.
  ShamirShare shares[6];
  struct Count { int k, n; };
  // Between them these break each bound: k below 1, k above n, and n above the maximum.
  for (Count c : {Count{0, 1}, Count{2, 1}, Count{1, 6}, Count{6, 6}, Count{-1, 3}, Count{3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.k << " of " << c.n);
    EXPECT_EQ(shamir_split(secret, c.k, c.n, shares), ShamirStatus::kBadCount);
  }
  EXPECT_EQ(shamir_split(secret, 2, 3, {shares, 2}), ShamirStatus::kBadCount) << "room for fewer than n shares";

  ASSERT_EQ(shamir_split(secret, 2, 5, shares), ShamirStatus::kOk);
  ShamirSecret out;
  // Filled with a non-zero pattern so that the wipe checked below is visible.
  out.bytes.fill(0xEE);
  // A share given twice: refused, never counted as a second one.
  ShamirShare twice[2];
  // Two equal numbers would make interpolation divide by their difference, which is zero.
  twice[0].x = twice[1].x = shares[2].x;
  twice[0].y.bytes = twice[1].y.bytes = shares[2].y.bytes;
  EXPECT_EQ(shamir_combine(twice, out), ShamirStatus::kDuplicateShare);
  EXPECT_EQ(out.bytes, ShamirSecret().bytes) << "wiped on refusal";
  ShamirShare zero[2];
  // Only the second share gets a number. The first keeps its initial one, which must be refused: a
  // share at 0 would be the secret itself.
  zero[1].x = 1;
  EXPECT_EQ(shamir_combine(zero, out), ShamirStatus::kBadShare);
  EXPECT_EQ(shamir_combine({shares, 0}, out), ShamirStatus::kBadCount);
  // The sixth entry holds no share from the split, yet the answer is kBadCount and not kBadShare:
  // the count is judged first.
  EXPECT_EQ(shamir_combine({shares, 6}, out), ShamirStatus::kBadCount);
}

}  // namespace
