// Certificate record images for the tests, placed by the offsets of the
// record layout (written here as numbers, independent of the code's own
// offset names), and whole store files made of them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "certstore/certificate_record.h"
#include "crypto/sha1.h"
#include "support/hex.h"

class RecordImage {
 public:
  RecordImage() : bytes_(1024, '\0') {}

  RecordImage& flag(std::uint8_t v) { return put(0, v); }
  RecordImage& serial(std::uint32_t v) {  // 3 bytes, big-endian, at 1
    put(1, static_cast<std::uint8_t>(v >> 16));
    put(2, static_cast<std::uint8_t>(v >> 8));
    return put(3, static_cast<std::uint8_t>(v));
  }
  RecordImage& description(std::string_view text) { return raw(4, text); }  // 32 bytes at 4
  RecordImage& issuer(std::string_view hex) { return raw(36, hex_bytes(hex)); }
  RecordImage& ca_bits(int v) { return le16(40, v); }
  RecordImage& issuer_bits(int v) { return le16(42, v); }
  RecordImage& exponent_length(int v) { return le16(44, v); }
  RecordImage& remainder_length(int v) { return le16(46, v); }
  RecordImage& exponent(std::string_view hex) { return raw(48, hex_bytes(hex)); }
  RecordImage& modulus(std::string_view bytes) { return raw(52, bytes); }       // 248 bytes at 52
  RecordImage& capk_index(std::uint8_t v) { return put(300, v); }
  RecordImage& certificate(std::string_view bytes) { return raw(301, bytes); }  // 248 bytes at 301
  RecordImage& expiry(std::uint8_t month, std::uint8_t year) { return put(549, month).put(550, year); }
  // seal stores SHA-1 of bytes 0..1003 in bytes 1004..1023.
  RecordImage& seal() {
    std::uint8_t digest[20];
    sha1(reinterpret_cast<const std::uint8_t*>(bytes_.data()), 1004, digest);
    return raw(1004, std::string_view(reinterpret_cast<const char*>(digest), 20));
  }
  RecordImage& break_seal() { return put(1023, static_cast<std::uint8_t>(bytes_[1023] ^ 0x01)); }
  RecordImage& put(std::size_t offset, std::uint8_t v) {
    bytes_[offset] = static_cast<char>(v);
    return *this;
  }
  RecordImage& raw(std::size_t offset, std::string_view v) {
    bytes_.replace(offset, v.size(), v);
    return *this;
  }

  const std::string& bytes() const { return bytes_; }
  CertificateRecord record() const {
    CertificateRecord r;
    for (std::size_t i = 0; i < 1024; ++i) r.bytes[i] = static_cast<std::uint8_t>(bytes_[i]);
    return r;
  }

 private:
  RecordImage& le16(std::size_t offset, int v) {
    put(offset, static_cast<std::uint8_t>(v & 0xFF));
    return put(offset + 1, static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  std::string bytes_;
};

// in_use_record is a sealed in-use record with the given serial number.
inline RecordImage in_use_record(std::uint32_t serial) { return RecordImage().flag(1).serial(serial).seal(); }

// record_text gives a record's 1024 bytes as a string for comparisons with files.
inline std::string record_text(const CertificateRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}

// counting_bytes gives n bytes start, start+1, ... (mod 256); counting_hex the same as hex text.
inline std::string counting_bytes(int start, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((start + i) & 0xFF));
  return out;
}
inline std::string counting_hex(int start, int n) {
  const std::string bytes = counting_bytes(start, n);
  return hex_of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
