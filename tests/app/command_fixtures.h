// Fixtures of the subcommands' tests: a CA key store and a certificate
// register built from the record layouts by the fixtures, and what the
// subcommands must say about each record, as parsed JSON members
// (app/structured_output.h) written out from the fixtures' own values.
#pragma once
#include <mbedtls/sha256.h>

#include <cstdint>
#include <string>

#include "app/structured_output.h"
#include "base/installation.h"
#include "certstore/export_expected.h"
#include "certstore/record_fixture.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/scripted_terminal.h"

inline const Rid kCommandRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// sha256_hex digests bytes with mbed TLS directly, apart from the program's
// code, and writes the digest in lower case, as sha256sum does.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, 0);
  std::string hex = hex_of(digest, 32);
  for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return hex;
}

// The fixture keys: 92 (512 bits, e = 3, 12/2030, one custodian), 10
// (65537, 06/2027, three custodians), the first one again with its index
// changed to 50 after the checksum was taken, and a record not in use.
struct KeyStore {
  CaKeyRecord good, second, bad, unused;
  KeyStore() {
    set_installation_rid(kCommandRid);
    good = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
    CaKeySpec spec;
    spec.index = 0x10;
    spec.expiry_month = 0x06;
    spec.expiry_year = 0x27;
    spec.exponent = 65537;
    spec.passphrases = {"first custodian", "second custodian", "third custodian"};
    second = build_ca_key_record(spec, test_key_512_e65537());
    bad = good;
    bad.bytes[1] = 0x50;
    unused = good;
    unused.bytes[0] = 0;
    unused.bytes[1] = 0x77;
  }
};

// expected_key is the keys command's record of a fixture key of 512 bits
// whose checksum was taken under stored_index and which now says index.
inline ParsedObject expected_key(std::uint8_t index, std::uint8_t stored_index, const CaKeyMaterial& key,
                                 std::uint32_t exponent, const char* expiry, int custodians, bool valid) {
  const auto checksum = expected_capk_checksum(kCommandRid, stored_index, key.modulus, exponent);
  return {{"index", "s:" + hex_of(&index, 1)},
          {"bits", "n:512"},
          {"exponent", "n:" + std::to_string(exponent)},
          {"expiry", std::string("s:") + expiry},
          {"custodians", "n:" + std::to_string(custodians)},
          {"held", "z:"},
          {"valid", valid ? "b:true" : "b:false"},
          {"checksum", "s:" + hex_of(checksum.data(), checksum.size())},
          {"modulus", "s:" + hex_of(key.modulus)}};
}

// The description holds a comma, quotes, a line end, a control character,
// "é" in UTF-8 and a lone Latin-1 byte, which is read as "é" too.
inline const std::string kOddDescription = "a,\"b\"\nc\x01\xC3\xA9\xE9";
inline const std::string kOddDescriptionRead = "a,\"b\"\nc\x01\xC3\xA9\xC3\xA9";

inline RecordImage second_certificate() {
  return RecordImage()
      .flag(1)
      .serial(0xABCDEF)
      .description(kOddDescription)
      .issuer("12345FFF")
      .ca_bits(1024)
      .issuer_bits(1024)
      .exponent_length(1)
      .remainder_length(0)
      .exponent("03")
      .modulus(counting_bytes(0x10, 128))
      .capk_index(0x01)
      .certificate(counting_bytes(0x40, 128))
      .expiry(0x01, 0x26)
      .seal();
}

// The register: 00012A (sound), ABCDEF (sound, odd description), 000099
// (not in use), 000777 (seal broken, fields zero).
inline void write_certificate_store() {
  write_file("certif.bin", small_record().bytes() + second_certificate().bytes() +
                               RecordImage().flag(0).serial(0x000099).seal().bytes() +
                               in_use_record(0x000777).break_seal().bytes());
}

inline const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// expected_certificate is the certificates command's record of one
// certificate of write_certificate_store's register.
inline ParsedObject expected_certificate(const std::string& serial) {
  if (serial == "00012A")
    return {{"serial", "s:00012A"},
            {"issuer_id", "s:456789FF"},
            {"ca_index", "s:92"},
            {"expiry", "s:2015-12"},
            {"issuer_modulus_bits", "n:512"},
            {"exponent", "n:65537"},
            {"issuer_modulus_sha256", "s:" + sha256_hex(counting_bytes(0x80, 64))},
            {"valid", "b:true"},
            {"revoked", "b:false"},
            {"reason", "s:"},
            {"revocation_foreign", "b:false"},
            {"description", "s:bank"}};
  if (serial == "ABCDEF")
    return {{"serial", "s:ABCDEF"},
            {"issuer_id", "s:12345FFF"},
            {"ca_index", "s:01"},
            {"expiry", "s:2026-01"},
            {"issuer_modulus_bits", "n:1024"},
            {"exponent", "n:3"},
            {"issuer_modulus_sha256", "s:" + sha256_hex(counting_bytes(0x10, 128))},
            {"valid", "b:true"},
            {"revoked", "b:false"},
            {"reason", "s:"},
            {"revocation_foreign", "b:false"},
            {"description", "s:" + kOddDescriptionRead}};
  return {{"serial", "s:000777"},
          {"issuer_id", "s:00000000"},
          {"ca_index", "s:00"},
          {"expiry", "s:2000-00"},
          {"issuer_modulus_bits", "n:0"},
          {"exponent", "n:0"},
          {"issuer_modulus_sha256", "s:" + kEmptySha256},
          {"valid", "b:false"},
          {"revoked", "b:false"},
          {"reason", "s:"},
          {"revocation_foreign", "b:false"},
          {"description", "s:"}};
}
