// Hex text in test fixtures and expectations: hex literals to bytes, and
// bytes to upper-case hex for comparisons and messages. The one hex decoder
// of the tests, fuzz targets and benchmarks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using ByteVec = std::vector<std::uint8_t>;

// hex_bytes turns "6A 02 ..." into bytes; anything that is not a hex digit
// (blanks, line breaks) is skipped.
std::string hex_bytes(std::string_view hex);
// from_hex is hex_bytes with the result as a ByteVec, for the vector tables.
ByteVec from_hex(std::string_view hex);

// hex_of turns bytes into "6A02...".
std::string hex_of(const std::uint8_t* bytes, std::size_t n);
std::string hex_of(const ByteVec& bytes);

// bytes_of gives the bytes of a text (or of hex_bytes' result) as a ByteVec.
ByteVec bytes_of(std::string_view text);
