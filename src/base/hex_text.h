// Hexadecimal text in both directions and the labelled hexadecimal dump.
#pragma once
#include <cstdint>

#include "base/out_stream.h"

// hex_encode writes 2n upper-case digits, high half first, no terminator.
void hex_encode(char* text, const std::uint8_t* bytes, int n);
// hex_encode_lower does the same in lower case, as the journal writes hex.
void hex_encode_lower(char* text, const std::uint8_t* bytes, int n);
// hex_encode_str does the same as hex_encode and terminates the text.
void hex_encode_str(char* text, const std::uint8_t* bytes, int n);
// is_hex_digit says whether c is a hexadecimal digit, either case.
bool is_hex_digit(char c);
// parse_hex_text reads text of exactly 2n hexadecimal digits, either case,
// into n bytes: false, bytes untouched, for any other text. Every option
// and setting that names bytes in hex is read through it.
bool parse_hex_text(const char* text, std::uint8_t* bytes, int n);
// hex_decode reads 2n characters into n bytes without checking them:
// decimal digits decode as two-digit BCD, which is how dates are stored.
void hex_decode(std::uint8_t* bytes, const char* text, int n);
// print_hex_block writes n bytes as " %02X" after a label column of width
// characters (label, then dots; blanks on later lines), per_line bytes a line.
void print_hex_block(OutStream& out, const char* label, int width, int per_line, const std::uint8_t* bytes, int n);
// filter_hex_digits copies up to max hexadecimal digits of text to out (no
// terminator) and returns the count.
int filter_hex_digits(const char* text, int max, char* out);
