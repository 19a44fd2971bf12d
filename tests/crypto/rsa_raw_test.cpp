// The raw RSA operation: its result codes and their order, the edges of its
// limits, and results checked against Python's pow() and a key made by the
// OpenSSL command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rsa_raw.h"
#include "support/hex.h"
#include "support/result_compare.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An operand of `length` bytes: head, then fill bytes, then tail (the tail
// wins where they meet; both are cut to fit).
struct Operand {
  // Hex digits in the form from_hex decodes, two to a byte; kMixed's sixteen digits become eight
  // bytes.
  std::string_view head;
  std::uint8_t fill;
  // Right-aligned, so it sets the low-order end of the big-endian number. With a zero fill and an
  // empty head the value is the same at every length that holds the tail: {"", 0x00, "02"} is 2 in
  // one byte or in 248.
  std::string_view tail;
};

// Builds the operand in three layers: the fill, then the head over its front, then the tail over
// its end. For kMixed at 64 bytes that is 8 head bytes, 48 of 0x5A and 8 tail bytes. A negative
// length gives an empty result.
Bytes make(const Operand& o, int length) {
  Bytes out(static_cast<std::size_t>(std::max(length, 0)), o.fill);
  const Bytes head = from_hex(o.head), tail = from_hex(o.tail);
  std::copy_n(head.begin(), std::min(head.size(), out.size()), out.begin());
  const std::size_t tail_size = std::min(tail.size(), out.size());
  // Copies the last tail_size bytes of the tail, so a tail that is too long loses its high-order
  // bytes and keeps the low-order ones.
  std::copy_n(tail.end() - static_cast<std::ptrdiff_t>(tail_size), tail_size,
              out.end() - static_cast<std::ptrdiff_t>(tail_size));
  return out;
}

// Fills the output before each call, which makes a write after a refusal, or past the end of a
// result, show up in the comparison.
constexpr std::uint8_t kGuard = 0xA5;
constexpr int kBufferSize = 320;  // above every length used, so bad lengths read nothing foreign

struct RawCase {
  const char* name;
  Operand input, modulus;
  // Handed to rsa_raw as it stands, negative values included. It is the input's length too, since
  // the call takes no separate one.
  int modulus_length;
  Operand exponent;
  int exponent_length;
  RsaRawResult want;
  Operand output;  // modulus_length bytes; unused unless want is kOk
};

constexpr Operand kOnes{"", 0xFF, ""};  // 2^(8k) - 1, odd, top bit set
constexpr Operand kTwo{"", 0x00, "02"};
constexpr Operand kThree{"", 0x00, "03"};
constexpr Operand kEight{"", 0x00, "08"};
constexpr Operand kZero{"", 0x00, ""};
constexpr Operand kOne{"", 0x00, "01"};
// Serves both as an input and as an exponent. Its leading 01 keeps it below the moduli it meets,
// which start with FF.
constexpr Operand kMixed{"0123456789ABCDEF", 0x5A, "FEDCBA9876543210"};

using R = RsaRawResult;

// The length rows fix which code wins when several would fit. An exponent longer than the modulus
// comes first: 250 against 249 gives kExponentLongerThanModulus, and so does 0 against -1. The
// modulus length comes next, with a negative one also reported as kModulusTooLong, ahead of a
// negative exponent length: -2 against -1 shows that. Among the values, n - 1 is -1 modulo n, so
// its cube is n - 1 again; 2^10 = 1024 = 93 * 11 + 1 leaves 1 under 11; and 3^5 = 243 = F3 already
// lies below 0100.
constexpr RawCase kRawCases[] = {
    // Lengths, in the order they are tested.
    {"248-byte modulus accepted", kTwo, kOnes, 248, kThree, 1, R::kOk, kEight},
    {"249-byte modulus", kTwo, kOnes, 249, kThree, 1, R::kModulusTooLong, {}},
    {"exponent as long as the modulus", kTwo, kOnes, 64, kThree, 64, R::kOk, kEight},
    {"exponent one byte longer than the modulus", kTwo, kOnes, 64, kThree, 65, R::kExponentLongerThanModulus, {}},
    {"exponent longer than a 249-byte modulus", kTwo, kOnes, 249, kThree, 250, R::kExponentLongerThanModulus, {}},
    {"exponent and modulus both 249 bytes", kTwo, kOnes, 249, kThree, 249, R::kModulusTooLong, {}},
    {"negative exponent length", kTwo, kOnes, 64, kThree, -1, R::kExponentLengthNegative, {}},
    {"most negative exponent length", kTwo, kOnes, 64, kThree, INT32_MIN, R::kExponentLengthNegative, {}},
    {"negative modulus length, exponent length 0", kTwo, kOnes, -1, kThree, 0, R::kExponentLongerThanModulus, {}},
    {"negative modulus length, shorter negative exponent", kTwo, kOnes, -1, kThree, -2, R::kModulusTooLong, {}},
    {"modulus length 0", kZero, kZero, 0, kZero, 0, R::kInputNotBelowModulus, {}},
    // Input against modulus.
    {"input equal to the modulus", kOnes, kOnes, 64, kThree, 1, R::kInputNotBelowModulus, {}},
    {"input above the modulus", {"", 0xFF, ""}, {"", 0xFF, "FE"}, 64, kThree, 1, R::kInputNotBelowModulus, {}},
    {"modulus minus 1 accepted", {"", 0xFF, "FE"}, kOnes, 64, kThree, 1, R::kOk, {"", 0xFF, "FE"}},
    {"6A input under a modulus starting 69",
     {"6A", 0x00, ""},
     {"69", 0xFF, ""},
     64,
     kThree,
     1,
     R::kInputNotBelowModulus,
     {}},
    {"6A input under a top-bit modulus", {"6A", 0xFF, ""}, {"80", 0x00, "01"}, 64, kOne, 1, R::kOk, {"6A", 0xFF, ""}},
    {"all-zero modulus", kZero, kZero, 64, kThree, 1, R::kInputNotBelowModulus, {}},
    // Values.
    {"input 0", kZero, kOnes, 64, kMixed, 64, R::kOk, kZero},
    {"input 1", kOne, kOnes, 64, kMixed, 64, R::kOk, kOne},
    {"exponent 1 gives the input", {"7F", 0x33, "11"}, kOnes, 64, kOne, 1, R::kOk, {"7F", 0x33, "11"}},
    {"2^3 under a 64-byte modulus", kTwo, {"C0", 0x00, "01"}, 64, kThree, 1, R::kOk, kEight},
    {"exponent length 0 gives 1", kMixed, kOnes, 64, kZero, 0, R::kOk, kOne},
    {"exponent of zero bytes gives 1", kMixed, kOnes, 64, kZero, 64, R::kOk, kOne},
    {"0^0 is 1", kZero, kOnes, 64, kZero, 1, R::kOk, kOne},
    {"one-byte modulus", {"", 0, "02"}, {"", 0, "0B"}, 1, {"", 0, "0A"}, 1, R::kOk, {"", 0, "01"}},  // Fermat
    // Even moduli need their own arithmetic; they are still in the domain.
    {"even modulus, 2^3", kTwo, {"", 0xFF, "FE"}, 64, kThree, 1, R::kOk, kEight},
    {"even modulus 0100, 3^5", {"", 0, "03"}, {"01", 0, "00"}, 2, {"", 0, "05"}, 1, R::kOk, {"", 0, "F3"}},
    {"even modulus 2A60, 1234^0101", {"12", 0, "34"}, {"2A", 0, "60"}, 2, {"01", 0, "01"}, 2, R::kOk, {"29", 0, "20"}},
    {"even modulus, exponent 0", kMixed, {"", 0xFF, "FE"}, 64, kZero, 0, R::kOk, kOne},
    {"modulus 2", kOne, {"", 0, "02"}, 1, {"", 0, "07"}, 1, R::kOk, kOne},
    // The modulus 1 has the single residue 0, even for the exponent 0.
    {"modulus 1", kZero, kOne, 1, kZero, 0, R::kOk, kZero},
};

// Checks more than the result code: a refused call must leave the whole output alone, an accepted
// one must write exactly modulus_length bytes, and neither may change its inputs.
TEST(RsaRaw, ResultCodesAndEdges) {
  for (const auto& c : kRawCases) {
    SCOPED_TRACE(c.name);
    // Only the sizes of the test's own operands are clamped. A row with length -1 or INT32_MIN
    // gets an empty operand here, while rsa_raw still receives the original number.
    const int in_length = std::min(std::max(c.modulus_length, 0), kBufferSize);
    const int exp_length = std::min(std::max(c.exponent_length, 0), kBufferSize);
    Bytes input = make(c.input, in_length), modulus = make(c.modulus, in_length);
    Bytes exponent = make(c.exponent, exp_length);
    // Pads after the operand with a non-zero byte. A read past the operand's end stays inside the
    // buffer, yet picks up 0x5C and not a zero that could leave the result unchanged.
    input.resize(kBufferSize, 0x5C);
    modulus.resize(kBufferSize, 0x5C);
    exponent.resize(kBufferSize, 0x5C);
    const Bytes input_before = input, modulus_before = modulus, exponent_before = exponent;
    Bytes output(kBufferSize, kGuard);

    EXPECT_EQ(rsa_raw(input.data(), modulus.data(), c.modulus_length, exponent.data(), c.exponent_length,
                      output.data()),
              c.want);

    // Starts as all guard bytes, which is already the full expectation for a refused row. For a
    // 64-byte kOk row the first 64 bytes are replaced and the other 256 must still be guards.
    Bytes want(kBufferSize, kGuard);
    if (c.want == R::kOk) {
      // The kOk rows have modulus lengths from 1 to 248, so the value fits in the buffer.
      const Bytes value = make(c.output, c.modulus_length);
      std::copy(value.begin(), value.end(), want.begin());
    }
    EXPECT_EQ(output, want);
    EXPECT_EQ(input, input_before);
    EXPECT_EQ(modulus, modulus_before);
    EXPECT_EQ(exponent, exponent_before);
  }
}

// Results computed outside this program: n and d of a 512-bit key
// (e = 65537) and of a 1984-bit key (e = 3, d as long as n) made by
// `openssl genrsa`, a 64-byte even modulus with a 64-byte exponent, and
// every result by Python's pow(m, e, n).
struct KnownCase {
  const char* name;
  // Big-endian hex. Input and output are as long as the modulus; the exponent may be shorter, but
  // not longer, because the test pads it up to the modulus length.
  std::string_view modulus, exponent, input, output;
};

constexpr std::string_view kN512 =
    "EE11E86183BCED21B6CBEA4E8DB78B13606A870212809ED9D899DD0C8DD2D7C540A615E99736F8C31501FCE8C3DA6B01"
    "04CBAEDDC55C7CB8B82A2A07AB75486B";
constexpr std::string_view kD512 =
    "396E7482E1C6F7E5C4355926EE253315CF92A3532AA780AAC908053D7C113B1FD1A4DC223E124525C8B18EC6C232F927"
    "0F86E8DC9ADA03504143541F930596D1";
// Starts with 6A against the modulus's EE, so it is below n as rsa_raw requires.
constexpr std::string_view kM512 =
    "6A0212341234123412341234123412341234123412341234123412341234123412341234123412341234123412341234"
    "12341234123412341234123412345ABC";
// kM512 raised to kD512 modulo kN512. Raising it to 65537 leads back to kM512, which lets one pair
// of numbers serve both directions.
constexpr std::string_view kS512 =
    "B4C40173EDC798D3A0EC08D886F5FDB777F3F0C35F1600635382CCD806BF686DA8ED9BA9E456A589993C3EA5D040BD34"
    "2E20388D2A3D12E42A682CD5AE0C90FE";

// 496 hex digits, or 248 bytes, the longest modulus rsa_raw accepts.
constexpr std::string_view kN1984 =
    "C7DCF9CDA4206FABAA34E312FDAA33CC778236A8C8B53C9FF12E850310E89CEC1E28488D35C757FC24F9E5D3CBCA8EB5"
    "BE7BDDD9507056AB8E2BBE55E1599B8571C5C19BF1BDA78CE51E40C6C9EF6216D2A7F53296EFCBEAAEB5A5EDD5A62E72"
    "8DEDEFA6E23EE47C129933EAAD3DFB5F64ED75EA75C4105E12D30A138CB0091DCF2C02D1237BD7DC270653BA943132F4"
    "397FFCD3D5D1318837DC5E346F87DAFD0EB08F36B77F3805E59DCF5CDCC2DEEE6E5C0E65A61B21F51C5ACA860089CDAE"
    "3A0D30C0657BD60DA8EF9EC765102F07035FC3862796097B67563C92CB9BE1C97C507FBED7353C306B11932E89753A93"
    "8C1A41541DFB5F1F";
// With e = 3, d is (2 * phi + 1) / 3, about two thirds of n: two thirds of C7DC is 853D, the
// leading bytes here. The exponent therefore fills all 248 bytes with its top bit set.
constexpr std::string_view kD1984 =
    "853DFBDE6D6AF51D1C23420CA91C22884FAC247085CE286AA0C9AE020B45BDF2BEC585B3792F8FFD6DFBEE8D328709CE"
    "7EFD3E90E04AE4725EC7D43940E667AE4BD92BBD4BD3C50898BED5D9DBF4EC0F371AA3770F4A87F1C9CE6E9E8E6EC9A1"
    "B3F3F519EC29EDA80C66229C737EA794EDF3A3F1A3D80AE961E206B6848927724246EF53D7089F2906FC619B1018F068"
    "559D20727D9942C5353D327782C00D9CFD78C2F5458BB2AA77EDFBC0E456EB2DE84EA95D0069F5BFB2290D3667BACA57"
    "7EE1076EBD6A03B2F8C8D50DCD78EEE10BC020AB0FFD1668EF76593C0EF0E541211DDC494D6423092436AB16C06A2630"
    "A967E954CFAABC2B";
constexpr std::string_view kM1984 =
    "180C2862A38FD547923A736994E3BF911A61DBE22E44158BAE97BA94D0EDA82F8F6D05584EF8AA38922766581E27A1C0"
    "8A6A63EC24EDE6A46B4CB2424A23D5962217BEADDBC496CB8E81973E0BECD7B03898D190F9EBDACC0CB1E29C658CDA14"
    "95E60AF593BD04CF0FD630F1F29D0DA9953F48F1A09F76B5A170B33839263059F28C105D1FB17C2390C192CFD3AC94AF"
    "0F21DDB66CAD4A268D116ECE1738F7D93D9C172411E20B8F6B0D549B6F03675A1600A35A099950D836F675CC81E74EF5"
    "E8E25D940ED904759531985D5D9DC9F81818E811892F902BD23F0824128B2F330C5C7FD0A6A3A4506513270E269E0D37"
    "F2A74DE452E6B438";
constexpr std::string_view kS1984 =
    "745F2E3F459F8CD8AC500C9F7B03D8EC089D4F66F754D0AF0C1C8F64371D2C4C4482AB5EA370D67B927C186752340FE4"
    "4C6821F5D61E456233AA99AA5D682FBEB1F44D28905A6B624269F937C4189011B2025EC4D94572C6D3B28DC8E7B820DC"
    "6CF7CFBCD5B4AB47AF61A53E70C1B334E08464B1CE1C66F7AE8AD2CB9FCC706A8522BC72CEF685D359776704696F4936"
    "E49D51FF6C38F77F788D54E69A7FBE935736C6AF74C2C070647354EA334561F33F9CE2CE85E1AAE967A7582121F46243"
    "5FB112D6F6D3340315F3DFF8C0A55DB586F45AB18164DF65F12C278D82DEE4076B0A14B89EFC3C6B8A42CE4C8C04EA02"
    "13245F6126FE367B";

// For each key the private row's output is the public row's input, so the two rows together also
// form a round trip. The last row's modulus ends in 02, which takes the even-modulus path with a
// full-length exponent.
constexpr KnownCase kKnownCases[] = {
    {"512-bit private-key operation", kN512, kD512, kM512, kS512},
    {"512-bit public-key operation", kN512, "010001", kS512, kM512},
    {"1984-bit private-key operation", kN1984, kD1984, kM1984, kS1984},
    {"1984-bit public-key operation", kN1984, "03", kS1984, kM1984},
    {"64-byte even modulus, 64-byte exponent",
     "F731AF10506BF2EFC6F877186D76B07E881ED162AE2EB1547F15052434B9B5DF9E7769B10F4205B4907A70C31012F037"
     "B64CE4228C38FB2918F135D25F557202",
     "EEEACBE226E875555790F82EC1D3FCFF2A3AF4D46B0A18E8830E07BC1E398F1012BD4ACEFAECBD389BE4BCFC49B64A08"
     "72E6CC3ABABCED2057EE05CDE00902C7",
     "1FAFFC81867347214CDD2055930D6EAF14F4733F3E7D1BFBC7A2EA20B2F14C942E05319ACB5C74273F98E2774CBD87AD"
     "5C90A9587403E430EC66A78795E761D1",
     "F63612541E05DBB6E92D378AEFFCDEAE7126439DF23BBF3F8C65E811A1539F1D33A1E315B450A2035C2F73FFA0014EB8"
     "FB3B569A07830FDE3EE8D953E9A06D2F"},
};

// Runs each case twice: first with the exponent at its own length and a separate output, then with
// the exponent widened and the result written over the input. Both runs must give the same known
// answer.
TEST(RsaRaw, AgreesWithAnIndependentImplementation) {
  for (const auto& c : kKnownCases) {
    SCOPED_TRACE(c.name);
    const Bytes modulus = from_hex(c.modulus), exponent = from_hex(c.exponent), input = from_hex(c.input);
    const int length = static_cast<int>(modulus.size());
    // rsa_raw is given one length for both operands, so a shorter input would be read past its
    // end; the test stops here instead.
    ASSERT_EQ(input.size(), modulus.size());
    Bytes output(modulus.size());
    ASSERT_EQ(rsa_raw(input.data(), modulus.data(), length, exponent.data(), static_cast<int>(exponent.size()),
                      output.data()),
              RsaRawResult::kOk);
    EXPECT_EQ(output, from_hex(c.output));

    // The private exponent handed over as long as the modulus, the way signing passes it.
    Bytes wide(modulus.size() - exponent.size(), 0);
    // Leading zero bytes leave the value as it was: 010001 under a 64-byte modulus becomes 61 zero
    // bytes followed by 01 00 01. A private exponent that is already full length gets none.
    wide.insert(wide.end(), exponent.begin(), exponent.end());
    Bytes buffer = input;  // and in place
    // Input and output are the same memory, so the answer is right only if rsa_raw has finished
    // with the input before it stores the result.
    ASSERT_EQ(rsa_raw(buffer.data(), modulus.data(), length, wide.data(), length, buffer.data()), RsaRawResult::kOk);
    EXPECT_EQ(buffer, from_hex(c.output));
  }
}

}  // namespace
