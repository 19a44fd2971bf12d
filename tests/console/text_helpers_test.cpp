// Hexadecimal text, dumps, exponent bytes, XOR, digit filter, file names and result messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/hex_text.h"
#include "base/result_code.h"
#include "storage/file_names.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

namespace {

// Collects what print_hex_block writes in one string, so a whole layout can be compared at once.
// Writes add up, so text is cleared before the next block is printed.
class StringStream : public OutStream {
 public:
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

TEST(HexText, EncodeAndDecode) {
  const std::uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
  char text[9];
  // Eight digits fill text[0] to text[7]; the '#' left in the ninth place shows that neither
  // encoder adds a terminator.
  std::memset(text, '#', sizeof text);
  hex_encode(text, bytes, 4);
  EXPECT_EQ(std::string(text, 9), "009FA0FF#");
  hex_encode_lower(text, bytes, 4);
  EXPECT_EQ(std::string(text, 9), "009fa0ff#");
  // Unlike the two above, this form ends the text with a NUL: no bytes give just the NUL at
  // text[0], two bytes give four digits and the NUL at text[4].
  hex_encode_str(text, bytes, 0);
  EXPECT_EQ(text[0], '\0');
  hex_encode_str(text, bytes, 2);
  EXPECT_STREQ(text, "009F");

  // The last argument counts bytes written, not digits read: 2 takes four digits, in either case.
  std::uint8_t out[2];
  hex_decode(out, "9fA0", 2);
  EXPECT_EQ(out[0], 0x9F);
  EXPECT_EQ(out[1], 0xA0);
  hex_decode(out, "1215", 2);  // dates: decimal digits become BCD
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x15);
}

TEST(PrintHexBlock, Layout) {
  StringStream s;
  const std::uint8_t one = 0x92;
  // The label is filled with dots to 13 characters, here 6 + 7, and one space follows. A further
  // row is indented by the same 14 columns, and no newline ends the last row.
  print_hex_block(s, "Index ", 13, 16, &one, 1);
  EXPECT_EQ(s.text, "Index ....... 92");

  std::uint8_t twenty[20];
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<std::uint8_t>(i);
  s.text.clear();
  print_hex_block(s, "Modulus ", 13, 16, twenty, 20);
  EXPECT_EQ(s.text,
            "Modulus ..... 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
            "              10 11 12 13");

  s.text.clear();
  print_hex_block(s, "A label longer than width", 5, 16, &one, 1);
  EXPECT_EQ(s.text, "A lab 92");

  s.text.clear();
  // With no bytes, not even the label is printed.
  print_hex_block(s, "Index ", 13, 16, &one, 0);
  EXPECT_EQ(s.text, "");
}

TEST(ExponentBytes, ShortestBigEndian) {
  struct Case {
    std::uint32_t value;
    std::string want;
  } cases[] = {{0, "\x00"}, {1, "\x01"}, {3, "\x03"}, {255, "\xFF"}, {256, std::string("\x01\x00", 2)},
               {65537, std::string("\x01\x00\x01", 3)}, {16777215, "\xFF\xFF\xFF"},
               {16777216, std::string("\x01\x00\x00\x00", 4)}};
  // The literal "\x00" ends at its own first character and so makes an empty string; zero is
  // expected to take one byte, which needs the explicit length.
  cases[0].want = std::string(1, '\0');
  for (const auto& c : cases) {
    std::uint8_t out[4];
    int n = exponent_bytes(c.value, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.want) << c.value;
  }
}

TEST(XorBytes, InPlaceAndNothingForZero) {
  std::uint8_t dst[3] = {0xF0, 0x0F, 0xAA};
  const std::uint8_t src[3] = {0xFF, 0xFF, 0xAA};
  xor_bytes(src, dst, 0);
  EXPECT_EQ(dst[0], 0xF0);
  xor_bytes(src, dst, 3);
  EXPECT_EQ(dst[0], 0x0F);
  EXPECT_EQ(dst[1], 0xF0);
  EXPECT_EQ(dst[2], 0x00);
}

TEST(ParseHexText, ExactlyTwoDigitsAByte) {
  const struct {
    const char* text;
    // "0x12", " 12345" and "-1" have exactly two characters for each byte, so only a check of the
    // characters can refuse them; a strtol-style reader would accept them.
    int bytes;
    bool valid;
    std::uint8_t first, last;
  } cases[] = {
      {"A00000FFFF", 5, true, 0xA0, 0xFF}, {"a00000ffff", 5, true, 0xA0, 0xFF}, {"00012a", 3, true, 0x00, 0x2A},
      {"9F", 1, true, 0x9F, 0x9F},         {"", 0, true, 0, 0},                 {"A00000FFF", 5, false, 0, 0},
      {"A00000FFFFF", 5, false, 0, 0},     {"A00000FFFG", 5, false, 0, 0},      {"0x12", 2, false, 0, 0},
      {" 12345", 3, false, 0, 0},          {"12 345", 3, false, 0, 0},          {"-1", 1, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint8_t bytes[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(parse_hex_text(c.text, bytes, c.bytes), c.valid);
    if (c.valid && c.bytes > 0) {
      EXPECT_EQ(bytes[0], c.first);
      EXPECT_EQ(bytes[c.bytes - 1], c.last);
    }
    // The bad digit of "A00000FFFG" is its last, so the text has to be judged whole before the
    // first byte is stored.
    if (!c.valid) {
      EXPECT_EQ(bytes[0], 0x55);  // untouched
    }
  }
  std::uint8_t none[1] = {};
  EXPECT_FALSE(parse_hex_text(nullptr, none, 1));
}

TEST(FilterHexDigits, CopiesDigitsUpToMax) {
  char out[8];
  // The limit counts digits kept, not characters read: the first eight characters hold only 4761,
  // yet six digits come back.
  EXPECT_EQ(filter_hex_digits(" = 4761 73;x", 8, out), 6);
  EXPECT_EQ(std::string(out, 6), "476173");
  EXPECT_EQ(filter_hex_digits("0123456789abcdef", 5, out), 5);
  EXPECT_EQ(std::string(out, 5), "01234");
  EXPECT_EQ(filter_hex_digits("", 5, out), 0);
}

TEST(FileExtension, Table) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"C:\\keys\\bank.sip", "SIP"}, {"bank.tar.inp", "INP"}, {"old.dir\\bank", ""},
               {"bank.", ""},                {"NAME.Txt", "TXT"},      {"dir.x/name", ""},
               {"plainname", ""},            {"a.SIP.TXT", "TXT"},     {"bank.Sip", "SIP"}};
  for (const auto& c : cases) {
    char ext[64];
    // A name without an extension must replace this with an empty string, not leave ext alone.
    std::strcpy(ext, "junk");
    file_extension(c.name, ext);
    EXPECT_STREQ(ext, c.want) << c.name;
  }
}

// Any entry at all takes a name, whatever it is and whoever may read it;
// nothing is opened, so a FIFO cannot block the check.
TEST(FileExists, AnyEntryWithoutOpeningIt) {
  ScratchDir dir;
  write_file("present", "x");
  write_file("unreadable", "x");
  chmod("unreadable", 0);
  mkdir("folder", 0700);
  // stat would follow this link and fail, although the name itself is taken.
  symlink("nowhere/target", "dangling");
  mkfifo("fifo", 0600);
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"absent", 0},       {"folder/absent", 0}, {"present", 1}, {"unreadable", 1},
               {"folder", 1},       {"dangling", 1},      {"/dev/null", 1}, {"fifo", 1}};
  for (const auto& c : cases) EXPECT_EQ(file_exists(c.name), c.want) << c.name;
}

}  // namespace
