// Issuer key input files: the text line rules, every check of the .SIP and
// .INP formats in one table of single-fault files, the choice of the reader
// by the extension, and the promise that any bytes at all give 0 or 15.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

#include "bounded_terminal.h"
#include "issuer/issuer_key_file.h"
#include "operations/issue_operation.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Offsets in a certificate record, written out from the record layout.
constexpr std::size_t kSerial = 1, kIssuerId = 36, kIssuerBits = 42, kExponentLength = 44, kExponent = 48,
                      kModulus = 52, kExpiryMonth = 549;

ResultCode parse_text(const std::string& text, CertificateRecord& record) {
  return parse_text_key(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), record);
}
ResultCode parse_sip(const std::string& file, CertificateRecord& record) {
  return parse_sip_key(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), record);
}
ResultCode parse_inp(const std::string& file, CertificateRecord& record) {
  return parse_inp_key(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), record);
}

std::string field_hex(const CertificateRecord& record, std::size_t offset, std::size_t size) {
  return hex_of(ByteVec(record.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        record.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)));
}

void put(ByteVec& image, std::size_t offset, const ByteVec& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// expected_image lays out what a reader must leave in a zeroed record.
ByteVec expected_image(const IssuerKey& key, const ByteVec& id, const ByteVec& serial, const ByteVec& date) {
  ByteVec image(1024, 0);
  put(image, kSerial, serial);
  put(image, kIssuerId, id);
  const int bits = key.n() * 8;
  put(image, kIssuerBits, {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)});
  put(image, kExponentLength, {static_cast<std::uint8_t>(key.e()), 0x00});
  put(image, kExponent, key.exponent);
  put(image, kModulus, key.modulus);
  put(image, kExpiryMonth, date);
  return image;
}

std::string digits(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("0123456789ABCDEF"[(i * 7 + 3) % 16]);
  return out;
}

// ---------------------------------------------------------------- text files

struct TextLineCase {
  const char* name;
  std::string line;  // appended as the last line of a valid file
  int want;
  std::size_t offset;  // where to look when want is 0
  std::string hex;     // what must stand there
};

// The base file gives BIN 999999, a 512-bit modulus and EXP 010001, so that a
// line which changes nothing is told apart from one which does.
std::vector<TextLineCase> text_line_cases() {
  const std::string long_digits = digits(500);
  return {
      {"BIN with blank inside", "BIN 4761 73", 0, kIssuerId, "476173FF"},
      {"BIN of five digits", "BIN 12345", 0, kIssuerId, "12345FFF"},
      {"BIN of eight digits", "BIN 12345678", 0, kIssuerId, "12345678"},
      {"BIN of three digits", "BIN 123", 0, kIssuerId, "123FFFFF"},
      {"BIN of two digits", "BIN 12", 15, 0, ""},
      {"BIN of nine digits", "BIN 123456789", 15, 0, ""},
      {"lower-case keyword and digits", "bin 4761ab", 0, kIssuerId, "4761ABFF"},
      {"EXP of one digit", "EXP 3", 15, 0, ""},
      {"EXP 03", "EXP 03", 0, kExponentLength, "0100000003000000"},
      {"EXP of four bytes", "EXP 00000003", 0, kExponentLength, "0400000000000003"},
      {"EXP of five bytes", "EXP 0000000003", 15, 0, ""},
      {"EXPONENT collects its E", "EXPONENT 03", 15, 0, ""},
      {"0x prefix collects its 0", "EXP 0x03", 15, 0, ""},
      {"EXP with separators and CR", "  exp: 01-00-01\r", 0, kExponentLength, "0300000001000100"},
      {"keyword inside other words", "PUBLIC EXP = 03", 0, kExponentLength, "0100000003000000"},
      {"MOD of 100 bytes", "MOD " + digits(200), 15, 0, ""},
      {"MOD of 63 bytes", "MOD " + digits(126), 15, 0, ""},
      {"MOD of 64 bytes", "MOD " + digits(128), 0, kIssuerBits, "0002"},
      {"MOD of 248 bytes", "MOD " + long_digits.substr(0, 496), 0, kModulus, long_digits.substr(0, 496)},
      {"MOD of 248 bytes gives 1984 bits", "MOD " + long_digits.substr(0, 496), 0, kIssuerBits, "C007"},
      // A longer value is no key of 248 bytes: refused, not cut to its start.
      {"MOD of 500 digits", "MOD " + long_digits, 15, 0, ""},
      {"MOD of 498 digits", "MOD " + long_digits.substr(0, 498), 15, 0, ""},
      {"MOD of 497 digits", "MOD " + long_digits.substr(0, 497), 15, 0, ""},
      {"MOD of 496 digits, then more after a blank", "MOD " + long_digits.substr(0, 496) + " 0123", 15, 0, ""},
      {"MOD of no digits", "MOD", 15, 0, ""},
      {"comment line", "; MOD 00", 0, kExponentLength, "0300000001000100"},
      {"comment after a value", "EXP 03 ; MOD 00", 0, kExponentLength, "0100000003000000"},
      {"comment cut before the digits", "EXP ; 03", 15, 0, ""},
      {"BIN and MOD on one line", "MOD BIN 123456", 0, kIssuerId, "123456FF"},
      {"MOD before EXP on one line", "EXP MOD " + digits(128), 0, kIssuerBits, "0002"},
      {"no keyword", "ISSUER 1234", 0, kIssuerId, "999999FF"},
      {"NUL ends the text of a line", std::string("EXP 03\0 05", 10), 0, kExponentLength, "0100000003000000"},
      {"NUL before the digits", std::string("EXP\0 03", 7), 15, 0, ""},
      // A line longer than 1023 characters arrives in pieces: "EXP 01" and
      // blanks fill the first piece, so the second "EXP 03" replaces it.
      {"long line in two pieces", "EXP 01" + std::string(1017, ' ') + "EXP 03", 0, kExponentLength,
       "0100000003000000"},
      {"keyword at the end of the first piece", std::string(1020, ' ') + "EXP 03", 15, 0, ""},
      {"long line without keyword", std::string(5000, '7'), 0, kExponentLength, "0300000001000100"},
  };
}

TEST(TextKeyFile, LineTable) {
  const IssuerKey& key = issuer_key(512, 65537);
  const std::string base = "BIN 999999\nMOD " + hex_of(key.modulus) + "\nEXP 010001\n";
  for (const auto& c : text_line_cases()) {
    SCOPED_TRACE(c.name);
    CertificateRecord record;
    ASSERT_EQ(parse_text(base + c.line + "\n", record), c.want);
    if (c.want == 0) {
      EXPECT_EQ(field_hex(record, c.offset, c.hex.size() / 2), c.hex);
    }
    // The last line needs no line end.
    CertificateRecord unterminated;
    EXPECT_EQ(parse_text(base + c.line, unterminated), c.want);
  }
}

TEST(TextKeyFile, WholeRecordFromAValidFile) {
  const IssuerKey& key = issuer_key(1152, 65537);
  const std::string text = "; from the issuer\r\nexp 010001\r\nMod: " + hex_of(key.modulus) + "\r\nBIN 476173 ; ours\r\n";
  CertificateRecord record;
  ASSERT_EQ(parse_text(text, record), 0);
  EXPECT_EQ(hex_of(ByteVec(record.bytes.begin(), record.bytes.end())),
            hex_of(expected_image(key, {0x47, 0x61, 0x73, 0xFF}, {0, 0, 0}, {0, 0})));
}

TEST(TextKeyFile, RepeatedModulusReplacesTheWholeField) {
  const IssuerKey& long_key = issuer_key(1152);
  const IssuerKey& short_key = issuer_key(512);
  CertificateRecord record;
  ASSERT_EQ(parse_text(text_key_file(long_key) + "MOD " + hex_of(short_key.modulus) + "\n", record), 0);
  EXPECT_EQ(hex_of(ByteVec(record.bytes.begin(), record.bytes.end())),
            hex_of(expected_image(short_key, {0x47, 0x61, 0x73, 0xFF}, {0, 0, 0}, {0, 0})));
}

TEST(TextKeyFile, FileLevelRules) {
  const IssuerKey& key = issuer_key(512);
  const std::string bin = "BIN 476173\n", mod = "MOD " + hex_of(key.modulus) + "\n", exp = "EXP 03\n";
  struct Case {
    const char* name;
    std::string text;
    int want;
  } cases[] = {
      {"all three", bin + mod + exp, 0},
      {"any order", exp + mod + bin, 0},
      {"no exponent line", bin + mod, 15},
      {"no modulus line", bin + exp, 15},
      {"no issuer identifier line", mod + exp, 15},
      {"issuer identifier 00000000", "BIN 00000000\n" + mod + exp, 15},
      {"issuer identifier starting 00", "BIN 004761\n" + mod + exp, 15},
      {"empty file", "", 15},
      {"comments only", ";\n; BIN 476173\n", 15},
      {"a failing line stops the file", bin + "EXP 3\n" + mod + exp, 15},
      {"much text around the lines", std::string(100000, 'z') + "\n" + bin + mod + exp + std::string(3000, '\n'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateRecord record;
    EXPECT_EQ(parse_text(c.text, record), c.want);
  }
}

// A refused file says why, so that whoever wrote it by hand can mend it:
// the line (counted from 1, a line cut in pieces counting once) and what its
// keyword takes, or the keyword the file lacks.
TEST(TextKeyFile, RefusalSaysWhy) {
  const IssuerKey& key = issuer_key(512);
  const std::string bin = "BIN 476173\n", mod = "MOD " + hex_of(key.modulus) + "\n", exp = "EXP 03\n";
  const struct {
    const char* name;
    std::string text;
    std::string why;
  } cases[] = {
      {"BIN of two digits", "BIN 12\n" + mod + exp, "line 1: BIN takes 3 to 8 hexadecimal digits, not 2"},
      {"MOD of 63 bytes", bin + "; a comment\nMOD " + digits(126) + "\n" + exp,
       "line 3: MOD takes 128 to 496 hexadecimal digits in steps of 16, not 126"},
      {"MOD of 65 bytes", bin + "MOD " + digits(130) + "\n" + exp,
       "line 2: MOD takes 128 to 496 hexadecimal digits in steps of 16, not 130"},
      {"MOD past the longest field", bin + "MOD " + digits(600) + "\n" + exp,
       "line 2: MOD takes 128 to 496 hexadecimal digits in steps of 16, not more than 496"},
      {"EXP of one digit, CR LF lines", "BIN 476173\r\n" + mod + "\r\nEXP 3\r\n",
       "line 4: EXP takes 2, 4, 6 or 8 hexadecimal digits, not 1"},
      {"a long line counts once", std::string(3000, ' ') + "\n" + bin + "EXP 0000000003\n",
       "line 3: EXP takes 2, 4, 6 or 8 hexadecimal digits, not 10"},
      {"no BIN line", mod + exp, "no BIN line with an issuer identifier"},
      {"issuer identifier starting 00", "BIN 004761\n" + mod + exp, "no BIN line with an issuer identifier"},
      {"no MOD line", bin + exp, "no MOD line"},
      {"no EXP line", bin + mod, "no EXP line"},
      {"empty file", "", "no BIN line with an issuer identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateRecord record;
    char why[kRefusalSize];
    std::memset(why, 'x', sizeof why);
    EXPECT_EQ(parse_text_key(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size(), record, why), 15);
    EXPECT_EQ(std::string(why), c.why);
  }
  // A file taken leaves no reason behind from an earlier one.
  CertificateRecord record;
  char why[kRefusalSize] = "stale";
  const std::string good = bin + mod + exp;
  EXPECT_EQ(parse_text_key(reinterpret_cast<const std::uint8_t*>(good.data()), good.size(), record, why), 0);
  EXPECT_EQ(std::string(why), "");
}

// ------------------------------------------------ .SIP and .INP files

enum class Format { kSip, kInp };

const char* format_name(Format format) { return format == Format::kSip ? ".SIP" : ".INP"; }

std::string binary_file(Format format, const IssuerKey& key, const IssuerFileSpec& spec) {
  return format == Format::kSip ? sip_file(key, spec) : inp_file(key, spec);
}

ResultCode parse_binary(Format format, const std::string& file, CertificateRecord& record) {
  return format == Format::kSip ? parse_sip(file, record) : parse_inp(file, record);
}

// One row: the format, what the case is, how the fixture's file is altered
// (IssuerFileSpec: the fields the file gives, and edits of the recovered
// block before or after its digest, or of the finished file), and the
// result. Every row with result 0 must leave the whole record that the
// spec's fields and the key make, so the fields are checked on every
// accepted variant too.
struct BinaryCase {
  Format format;
  const char* name;
  IssuerFileSpec spec;
  int want;
};

IssuerFileSpec edit_file(std::function<void(std::string&)> f) {
  IssuerFileSpec s;
  s.edit_file = std::move(f);
  return s;
}
IssuerFileSpec edit_block(std::function<void(ByteVec&)> f) {
  IssuerFileSpec s;
  s.edit_block = std::move(f);
  return s;
}
IssuerFileSpec edit_signed(std::function<void(ByteVec&)> f) {
  IssuerFileSpec s;
  s.edit_signed = std::move(f);
  return s;
}
IssuerFileSpec fields(ByteVec issuer_id, ByteVec serial, ByteVec date) {
  IssuerFileSpec s;
  s.issuer_id = std::move(issuer_id);
  s.serial = std::move(serial);
  s.date = std::move(date);
  return s;
}

// binary_cases lists the rows for one key. The places are written out from
// the layout tables: a .SIP file is a 10-byte header (issuer identifier 0-3,
// serial 4-6, byte 7 free, N at 8, E at 9), the modulus, the exponent and
// the block, whose recovered form is a certificate plaintext (identifier at
// 2, date 6-7, serial 8-10, N at 13, E at 14, modulus from 15, hash at
// N-21); an .INP file is a free byte, N, the modulus, E, the exponent, the
// serial (3) and the block, whose recovered form has the identifier at 6,
// date 10-11, serial 12-14, N at 17, E at 18, modulus from 19, the exponent
// at N-E-20 and the hash at N-20.
std::vector<BinaryCase> binary_cases(const IssuerKey& key) {
  const std::size_t n = static_cast<std::size_t>(key.n()), e = static_cast<std::size_t>(key.e());
  const std::size_t sip_block = 10 + n + e, inp_block = 6 + n + e;
  const std::string modulus(key.modulus.begin(), key.modulus.end());
  constexpr Format S = Format::kSip, I = Format::kInp;
  return {
      // Accepted, with the fields the file and its block give.
      {S, "valid", {}, 0},
      {I, "valid", {}, 0},
      {S, "fields from the header and the block", fields({0x54, 0x13, 0x33, 0xFF}, {0xAB, 0xCD, 0xEF}, {0x06, 0x29}), 0},
      {I, "fields from the file and the block", fields({0x41, 0x11, 0x11, 0xFF}, {0x00, 0x00, 0x07}, {0x11, 0x27}), 0},
      {S, "extra bytes after the block", edit_file([](std::string& f) { f += "extra"; }), 0},
      {I, "extra bytes after the block", edit_file([](std::string& f) { f += "extra"; }), 0},
      {S, "600 extra bytes", edit_file([](std::string& f) { f += std::string(600, '\xFF'); }), 0},
      {S, "header byte 7 any value", edit_file([](std::string& f) { f[7] = '\xA5'; }), 0},
      {I, "file byte 0 any value", edit_file([](std::string& f) { f[0] = '\x5A'; }), 0},
      {S, "recovered byte 0 any value", edit_signed([](ByteVec& b) { b[0] = 0x00; }), 0},
      {S, "recovered byte N-1 any value", edit_signed([n](ByteVec& b) { b[n - 1] = 0x17; }), 0},
      {S, "recovered bytes 1, 11, 12 any value", edit_block([](ByteVec& b) { b[1] = 0x99, b[11] = 0x77, b[12] = 0x55; }),
       0},
      {I, "recovered bytes 0 to 5, 15, 16 any value",
       edit_block([](ByteVec& b) { b[0] = 0x11, b[1] = 0x22, b[5] = 0x33, b[15] = 0x44, b[16] = 0x55; }), 0},
      // Short files.
      {S, "truncated by one byte", edit_file([](std::string& f) { f.pop_back(); }), 15},
      {I, "truncated by one byte", edit_file([](std::string& f) { f.pop_back(); }), 15},
      {S, "header only", edit_file([](std::string& f) { f.resize(10); }), 15},
      {S, "nine bytes", edit_file([](std::string& f) { f.resize(9); }), 15},
      {S, "empty", edit_file([](std::string& f) { f.clear(); }), 15},
      {I, "one byte", edit_file([](std::string& f) { f.resize(1); }), 15},
      {I, "modulus cut short", edit_file([n](std::string& f) { f.resize(2 + n - 1); }), 15},
      {I, "no exponent length", edit_file([n](std::string& f) { f.resize(2 + n); }), 15},
      {I, "serial cut short", edit_file([n, e](std::string& f) { f.resize(3 + n + e + 2); }), 15},
      // Lengths outside the limits or not the key's.
      {S, "N of 56", edit_file([](std::string& f) { f[8] = 56; }), 15},
      {I, "N of 56", edit_file([](std::string& f) { f[1] = 56; }), 15},
      {S, "N of 65", edit_file([](std::string& f) { f[8] = 65; }), 15},
      {I, "N of 65", edit_file([](std::string& f) { f[1] = 65; }), 15},
      {S, "N of 0", edit_file([](std::string& f) { f[8] = 0; }), 15},
      {S, "N of 255", edit_file([](std::string& f) { f[8] = '\xFF'; }), 15},
      {I, "N of 255", edit_file([](std::string& f) { f[1] = '\xFF'; }), 15},
      {S, "N bigger than the key", edit_file([n](std::string& f) { f[8] = static_cast<char>(n + 8); }), 15},
      {S, "E of 0", edit_file([](std::string& f) { f[9] = 0; }), 15},
      {I, "E of 0", edit_file([n](std::string& f) { f[2 + n] = 0; }), 15},
      {S, "E of 5", edit_file([](std::string& f) { f[9] = 5; }), 15},
      {I, "E of 5", edit_file([n](std::string& f) { f[2 + n] = 5; }), 15},
      // The file and its recovered block disagree.
      {S, "header serial differs", edit_file([](std::string& f) { f[6] ^= 1; }), 15},
      {I, "file serial differs", edit_file([n, e](std::string& f) { f[3 + n + e + 2] ^= 1; }), 15},
      {S, "header issuer identifier differs", edit_file([](std::string& f) { f[0] ^= 0x10; }), 15},
      {S, "file exponent differs", edit_file([n](std::string& f) { f[10 + n] = 5; }), 15},
      {S, "signed serial differs", edit_block([](ByteVec& b) { b[10] ^= 1; }), 15},
      {I, "signed serial differs", edit_block([](ByteVec& b) { b[12] ^= 1; }), 15},
      {S, "signed issuer identifier differs", edit_block([](ByteVec& b) { b[5] ^= 1; }), 15},
      {S, "signed modulus length differs", edit_block([](ByteVec& b) { b[13] += 8; }), 15},
      {I, "signed modulus length differs", edit_block([](ByteVec& b) { b[17] += 8; }), 15},
      {S, "signed exponent length differs", edit_block([](ByteVec& b) { b[14] += 1; }), 15},
      {I, "signed exponent length differs", edit_block([](ByteVec& b) { b[18] += 1; }), 15},
      {S, "first modulus byte differs", edit_block([](ByteVec& b) { b[15] ^= 1; }), 15},
      {I, "first modulus byte differs", edit_block([](ByteVec& b) { b[19] ^= 1; }), 15},
      {S, "last leftmost modulus byte differs", edit_block([n](ByteVec& b) { b[n - 22] ^= 1; }), 15},
      {I, "last leftmost modulus byte differs", edit_block([n, e](ByteVec& b) { b[n - e - 21] ^= 1; }), 15},
      {I, "signed exponent differs", edit_block([n, e](ByteVec& b) { b[n - e - 20] ^= 1; }), 15},
      // A wrong digest, or a block that is no signature under the key.
      {S, "wrong digest, first byte", edit_signed([n](ByteVec& b) { b[n - 21] ^= 1; }), 15},
      {I, "wrong digest, first byte", edit_signed([n](ByteVec& b) { b[n - 20] ^= 1; }), 15},
      {S, "wrong digest, last byte", edit_signed([n](ByteVec& b) { b[n - 2] ^= 1; }), 15},
      {I, "wrong digest, last byte", edit_signed([n](ByteVec& b) { b[n - 1] ^= 1; }), 15},
      {S, "block equal to the modulus",
       edit_file([sip_block, modulus](std::string& f) { f.replace(sip_block, modulus.size(), modulus); }), 15},
      {I, "block equal to the modulus",
       edit_file([inp_block, modulus](std::string& f) { f.replace(inp_block, modulus.size(), modulus); }), 15},
      {S, "block all FF",
       edit_file([sip_block, n](std::string& f) { f.replace(sip_block, n, std::string(n, '\xFF')); }), 15},
  };
}

// The keys every row runs over: both ends of the short and long moduli, the
// exponents 3 and 65537, and an exponent written with leading zero bytes.
std::vector<const IssuerKey*> binary_case_keys() {
  return {&issuer_key(512), &issuer_key(1152), &issuer_key(768, 65537), &issuer_key(1152, 65537),
          &issuer_key(512, 3, 4)};
}

TEST(BinaryKeyFile, CaseTable) {
  for (const IssuerKey* key : binary_case_keys()) {
    for (const auto& c : binary_cases(*key)) {
      SCOPED_TRACE(std::string(format_name(c.format)) + " " + c.name + " / " + std::to_string(key->n()) + " bytes, E " +
                   hex_of(key->exponent));
      CertificateRecord record;
      ASSERT_EQ(parse_binary(c.format, binary_file(c.format, *key, c.spec), record), c.want);
      if (c.want == 0) {
        EXPECT_EQ(hex_of(ByteVec(record.bytes.begin(), record.bytes.end())),
                  hex_of(expected_image(*key, c.spec.issuer_id, c.spec.serial, c.spec.date)));
      }
    }
  }
}

// Every byte of a binary file up to the end of its block takes part in a
// check except the one byte the format leaves free: changing any other one,
// or cutting the file anywhere before the block's end, makes it invalid.
TEST(BinaryKeyFile, EveryByteButTheFreeOneIsChecked) {
  const IssuerKey& key = issuer_key(512);
  struct Case {
    Format format;
    std::size_t free_byte;
  } cases[] = {{Format::kSip, 7}, {Format::kInp, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    const std::string good = binary_file(c.format, key, {});
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ 0x01);
      CertificateRecord record;
      EXPECT_EQ(parse_binary(c.format, bad, record), i == c.free_byte ? 0 : 15) << "byte " << i;
      CertificateRecord shorter;
      EXPECT_EQ(parse_binary(c.format, good.substr(0, i), shorter), 15) << "length " << i;
    }
  }
}

// ---------------------------------------------------------------- any bytes

// Whatever a file holds, a parser answers 0 or 15 and writes nothing outside
// the record (the guards around it stay as they were).
TEST(IssuerKeyParsers, AnyBytesGiveZeroOrFifteen) {
  std::mt19937 random(20240611);
  struct Guarded {
    std::uint8_t before[64];
    CertificateRecord record;
    std::uint8_t after[64];
  };
  const std::string sip = sip_file(issuer_key(512)), inp = inp_file(issuer_key(512));
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    switch (round % 3) {
      case 0:  // random bytes of random length
        bytes.resize(random() % 1200);
        for (char& c : bytes) c = static_cast<char>(random());
        break;
      case 1:  // a valid file with a few random bytes changed
        bytes = (round % 2) ? sip : inp;
        for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      default:  // keyword soup
        for (int k = 0; k < 40; ++k) {
          static const std::string parts[] = {"BIN", "MOD", "EXP", ";", "\n", "\r", std::string(1, '\0'), "0A", "F",
                                              " ", "x"};
          bytes += parts[random() % 11];
          if (random() % 8 == 0) bytes += std::string(random() % 1100, static_cast<char>('0' + random() % 10));
        }
        break;
    }
    Guarded g;
    std::memset(g.before, 0xA5, sizeof g.before);
    std::memset(g.after, 0x5A, sizeof g.after);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto parse_text_only = [](const std::uint8_t* d, std::size_t n, CertificateRecord& r) {
      return parse_text_key(d, n, r);
    };
    for (ResultCode (*parse)(const std::uint8_t*, std::size_t, CertificateRecord&) :
         {+parse_text_only, parse_sip_key, parse_inp_key}) {
      const ResultCode rc = parse(data, bytes.size(), g.record);
      EXPECT_TRUE(rc == ResultCode::kSuccess || rc == ResultCode::kInputFileInvalid) << result_name(rc);
    }
    for (std::uint8_t b : g.before) ASSERT_EQ(b, 0xA5);
    for (std::uint8_t b : g.after) ASSERT_EQ(b, 0x5A);
  }
  CertificateRecord record;
  EXPECT_EQ(parse_sip_key(nullptr, 0, record), 15);
  EXPECT_EQ(parse_inp_key(nullptr, 0, record), 15);
  EXPECT_EQ(parse_text_key(nullptr, 0, record), 15);
}

// ---------------------------------------------------------------- files and names

TEST(IssuerKeyFileReaders, ReadFromDisk) {
  ScratchDir dir;
  const IssuerKey& key = issuer_key(512);
  write_file("bank.sip", sip_file(key));
  write_file("bank.inp", inp_file(key));
  write_file("bank.txt", text_key_file(key));
  mkdir("folder", 0700);
  CertificateRecord record;
  EXPECT_EQ(read_sip_key_file("bank.sip", record), 0);
  EXPECT_EQ(read_inp_key_file("bank.inp", record), 0);
  EXPECT_EQ(read_text_key_file("bank.txt", record), 0);
  EXPECT_EQ(read_sip_key_file("absent.sip", record), 14);
  EXPECT_EQ(read_inp_key_file("absent.inp", record), 14);
  EXPECT_EQ(read_text_key_file("absent.txt", record), 14);
  // A directory opens but reads as nothing.
  CertificateRecord fresh[3];
  EXPECT_EQ(read_sip_key_file("folder", fresh[0]), 15);
  EXPECT_EQ(read_inp_key_file("folder", fresh[1]), 15);
  EXPECT_EQ(read_text_key_file("folder", fresh[2]), 15);
  // Files are only read.
  EXPECT_EQ(read_file("bank.sip"), sip_file(key));
}

// Only a plain file is read, and a text file only up to 64 KiB: a FIFO, a
// device or a directory under any of the three kinds of name gives 15 at
// once (a FIFO without a writer would block the open, /dev/zero would feed
// the text reader for ever).
TEST(IssuerKeyFileReaders, OnlyPlainFilesAreRead) {
  ScratchDir dir;
  const IssuerKey& key = issuer_key(512);
  const std::string text = text_key_file(key);
  constexpr std::size_t kTextCap = 64 * 1024;
  write_file("full.txt", text + std::string(kTextCap - text.size(), '\n'));
  write_file("over.txt", text + std::string(kTextCap - text.size() + 1, '\n'));
  write_file("long.sip", sip_file(key) + std::string(kTextCap, '\xFF'));
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  mkdir("folder", 0700);
  using Reader = ResultCode (*)(const char*, CertificateRecord&, IssuerKeySource*);
  struct Case {
    const char* name;
    Reader reader;
    const char* file;
    int want;
  } cases[] = {
      {"text of 64 KiB", read_text_key_file, "full.txt", 0},
      {"text of 64 KiB and a byte", read_text_key_file, "over.txt", 15},
      {"binary with 64 KiB after the block", read_sip_key_file, "long.sip", 0},
      {"FIFO as .SIP", read_sip_key_file, "fifo", 15},
      {"FIFO as .INP", read_inp_key_file, "fifo", 15},
      {"FIFO as text", read_text_key_file, "fifo", 15},
      {"/dev/zero as text", read_text_key_file, "/dev/zero", 15},
      {"/dev/zero as .SIP", read_sip_key_file, "/dev/zero", 15},
      {"/dev/null as text", read_text_key_file, "/dev/null", 15},
      {"directory as .INP", read_inp_key_file, "folder", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateRecord record;
    EXPECT_EQ(c.reader(c.file, record, nullptr), c.want);
  }
}

TEST(IssuerKeyFileReaders, ExtensionChoosesTheReader) {
  ScratchDir dir;
  const IssuerKey& key = issuer_key(512);
  const std::string sip = sip_file(key), inp = inp_file(key), text = text_key_file(key);
  mkdir("dir.sip", 0700);
  struct Case {
    const char* name;
    const std::string& content;
    int want;
    const char* serial;  // the binary readers take it from the file
  } cases[] = {
      {"bank.sip", sip, 0, "123456"},
      {"bank.Sip", sip, 0, "123456"},
      {"BANK.SIP", sip, 0, "123456"},
      {"bank.inp", inp, 0, "123456"},
      {"bank.iNp", inp, 0, "123456"},
      {"bank.sip.txt", text, 0, "000000"},
      {"bank.SIP.TXT", sip, 15, ""},
      {"dir.sip/bank", text, 0, "000000"},
      {"bank.", text, 0, "000000"},
      {"bank", text, 0, "000000"},
      {"bank.inp2", inp, 15, ""},
      {"bank.key", text, 0, "000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.name, c.content);
    BoundedTerminal terminal(std::string(c.name) + "\r");
    CertificateRecord record;
    record.bytes.fill(0xEE);
    ASSERT_EQ(read_issuer_key_file(scripted_operator(), record), c.want);
    EXPECT_EQ(terminal.output(), kFileNamePrompt + c.name);
    if (c.want == 0) {
      EXPECT_EQ(field_hex(record, kSerial, 3), c.serial);
    }
    std::remove(c.name);
  }
}

TEST(IssuerKeyFileReaders, CancelAndMissingFile) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string keys;
    int want;
  } cases[] = {
      {"Escape", "\x1b", 2},
      {"Escape after typing", "bank.sip\x1b", 2},
      {"empty name", "\r", 2},
      {"name typed and erased", "ab\b\b\r", 2},
      {"missing .SIP", "none.sip\r", 14},
      {"missing .INP", "none.inp\r", 14},
      {"missing text", "none.txt\r", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedTerminal terminal(c.keys);
    CertificateRecord record;
    record.bytes.fill(0xEE);
    EXPECT_EQ(read_issuer_key_file(scripted_operator(), record), c.want);
    // The record is zeroed before anything is asked.
    EXPECT_EQ(hex_of(ByteVec(record.bytes.begin(), record.bytes.end())), hex_of(ByteVec(1024, 0)));
  }
}

TEST(IssuerKeyFileReaders, NameFieldTakes255Characters) {
  ScratchDir dir;
  const std::string name = std::string(251, 'k') + ".sip";  // 255 characters
  write_file(name, sip_file(issuer_key(512)));
  BoundedTerminal terminal(name + "XYZ\r");  // the field is full: the extra keys are dropped
  CertificateRecord record;
  EXPECT_EQ(read_issuer_key_file(scripted_operator(), record), 0);
}

}  // namespace
