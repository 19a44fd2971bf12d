// SHA-256 against the FIPS 180-4 example vectors, whole and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/sha256.h"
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

}  // namespace
