// Hexadecimal text and dumps, upper case, high half first.
#include "base/hex_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

void encode_with(const char* digits, char* text, const std::uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
}

}  // namespace

void hex_encode(char* text, const std::uint8_t* bytes, int n) { encode_with(kUpperDigits, text, bytes, n); }

void hex_encode_lower(char* text, const std::uint8_t* bytes, int n) { encode_with(kLowerDigits, text, bytes, n); }

void hex_encode_str(char* text, const std::uint8_t* bytes, int n) {
  // A negative count would put the terminator in front of the text; as zero it leaves an empty
  // string.
  if (n < 0) n = 0;
  hex_encode(text, bytes, n);
  text[2 * n] = '\0';
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool parse_hex_text(const char* text, std::uint8_t* bytes, int n) {
  // Length and digits are both checked before hex_decode runs, since it checks nothing and writes
  // as it goes; this keeps bytes untouched on refusal.
  if (text == nullptr || n < 0 || std::strlen(text) != 2 * static_cast<std::size_t>(n)) return false;
  for (int i = 0; i < 2 * n; ++i)
    if (!is_hex_digit(text[i])) return false;
  hex_decode(bytes, text, n);
  return true;
}

void hex_decode(std::uint8_t* bytes, const char* text, int n) {
  auto value = [](char c) {
    int v = static_cast<unsigned char>(c);
    // Lower case folds to upper, then the gap of 7 between '9' and 'A' is closed: 'b' is 98, then
    // 66, 18 and 11.
    if (v >= 'a' && v <= 'z') v -= 32;
    v -= 48;
    if (v > 9) v -= 7;
    return v;
  };
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(16 * value(text[2 * i]) + value(text[2 * i + 1]));
}

void print_hex_block(OutStream& out, const char* label, int width, int per_line, const std::uint8_t* bytes, int n) {
  if (n <= 0 || per_line <= 0) return;
  const int label_length = static_cast<int>(std::strlen(label));
  for (int i = 0; i < n; ++i) {
    if (i % per_line == 0) {
      // The break comes before each later line, so the last line is left open for the caller to
      // end.
      if (i != 0) out.write("\n", 1);
      for (int col = 0; col < width; ++col) {
        // A label longer than width is cut, as only width columns are written.
        char c = i != 0 ? ' ' : (col < label_length ? label[col] : '.');
        out.write(&c, 1);
      }
    }
    char cell[4];
    std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
    out.write(cell, 3);
  }
}

int filter_hex_digits(const char* text, int max, char* out) {
  int copied = 0;
  // Characters that are not digits are skipped and do not count towards max: "A0 b1" with max 3
  // gives "A0b".
  for (const char* p = text; *p != '\0' && copied < max; ++p) {
    if (is_hex_digit(*p)) out[copied++] = *p;
  }
  return copied;
}
