// Certificate recovery with the OpenSSL command line.
#include "support/openssl_recover.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/hex.h"
#include "support/scripted_terminal.h"

namespace {

// DER: tag, length, value.
ByteVec tlv(std::uint8_t tag, const ByteVec& value) {
  // The length takes the shortest form DER allows: 20 bytes give 14, 200 give 81 C8, 256 give 82
  // 01 00. Two length bytes are the most written, so a value must stay below 65536 bytes.
  ByteVec out{tag};
  const std::size_t n = value.size();
  if (n < 128) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// DER integers are signed and minimal. Leading zero bytes go, except that a lone zero stays, and
// one 00 returns when the top bit is set, or the number would read as negative: 00 00 00 03
// becomes 02 01 03, while C1 becomes 02 02 00 C1. The magnitude needs at least one byte, because
// its first is read.
ByteVec der_integer(ByteVec magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
  if (magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0x00);
  return tlv(0x02, magnitude);
}

}  // namespace

ByteVec openssl_recover(const std::string& dir, const CaPublicKey& ca, const ByteVec& certificate) {
  const std::uint32_t e = ca.exponent;
  ByteVec rsa_key = der_integer(ca.modulus);
  const ByteVec exponent = der_integer({static_cast<std::uint8_t>(e >> 24), static_cast<std::uint8_t>(e >> 16),
                                        static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(e)});
  rsa_key.insert(rsa_key.end(), exponent.begin(), exponent.end());
  // The first content byte of a BIT STRING counts its unused trailing bits, none here as the key
  // is whole bytes.
  ByteVec bit_string{0x00};
  const ByteVec rsa_public_key = tlv(0x30, rsa_key);
  bit_string.insert(bit_string.end(), rsa_public_key.begin(), rsa_public_key.end());
  ByteVec algorithm = bytes_of(hex_bytes("06092A864886F70D010101 0500"));
  ByteVec spki_body = tlv(0x30, algorithm);
  const ByteVec key_bits = tlv(0x03, bit_string);
  spki_body.insert(spki_body.end(), key_bits.begin(), key_bits.end());
  const ByteVec spki = tlv(0x30, spki_body);

  write_file(dir + "/ca_public.der", std::string(spki.begin(), spki.end()));
  write_file(dir + "/certificate.bin", std::string(certificate.begin(), certificate.end()));
  // Padding mode none returns the whole block, header and trailer included, for the caller to
  // check. dir stands in single quotes, so it may hold blanks but no single quote.
  const std::string command = "openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey '" + dir +
                              "/ca_public.der' -pkeyopt rsa_padding_mode:none -in '" + dir +
                              "/certificate.bin' -out '" + dir + "/recovered.bin' 2>'" + dir + "/openssl.err'";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/openssl.err");
  return bytes_of(read_file(dir + "/recovered.bin"));
}

std::string strip_cr(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // A bare LF is reported but still kept, so the caller's parsing goes on.
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    if (text[i] != '\r') out += text[i];
  }
  return out;
}

std::map<int, ExportedCaKey> parse_capk_file(const std::string& text) {
  std::map<int, ExportedCaKey> keys;
  std::istringstream in(strip_cr(text));
  ExportedCaKey key;
  // Points at the member of key that hex is being added to. It stays valid when key is reset,
  // since the reset assigns into the same object.
  ByteVec* field = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RID ", 0) == 0) field = &key.rid;
    else if (line.rfind("Index ", 0) == 0) field = &key.index;
    else if (line.rfind("Modulus ", 0) == 0) field = &key.modulus;
    else if (line.rfind("Exponent ", 0) == 0) field = &key.exponent;
    else if (line.rfind("CheckSum ", 0) == 0) field = &key.checksum;
    else if (line.rfind("             ", 0) != 0) field = nullptr;
    // The hex starts at column 13 on label and continuation lines alike.
    if (field == nullptr || line.size() < 13) continue;
    ByteVec bytes = bytes_of(hex_bytes(line.substr(13)));
    field->insert(field->end(), bytes.begin(), bytes.end());
    // The twentieth checksum byte completes a block, so the checksum must come last. A repeated
    // index replaces the earlier key.
    if (field == &key.checksum && key.checksum.size() == 20) {
      keys[key.index.at(0)] = key;
      key = ExportedCaKey{};
    }
  }
  return keys;
}

CaPublicKey exported_public_key(const ExportedCaKey& key) {
  CaPublicKey out;
  out.modulus = key.modulus;
  // Big-endian: 01 00 01 gives 1, 256, then 65537.
  for (const std::uint8_t b : key.exponent) out.exponent = (out.exponent << 8) | b;
  return out;
}
