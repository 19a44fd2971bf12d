// CA key fixtures for tests: protected CaKeyRecord images laid out from the
// record layout by code separate from the keystore and custody code (own
// SHA-1 over the fields, own AES-CBC on mbed TLS), fixed RSA key pairs, and
// cak.bin helpers. Any test that needs a stored CA key (listing, unlocking,
// certificate signing) can build one here without running key creation.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keystore/ca_key_record.h"

// What a CA key record says about its key, apart from the key pair itself.
struct CaKeySpec {
  std::uint8_t index = 0x92;
  std::uint8_t expiry_month = 0x12;  // BCD: 0x12 is December
  std::uint8_t expiry_year = 0x30;   // BCD: 0x30 is 2030
  std::uint32_t exponent = 3;
  std::vector<std::string> passphrases{"first custodian"};  // 1 to 5, each 8 to 32 characters
};

// A key pair in the clear: modulus and private exponent, big-endian, each
// exactly bits/8 bytes; the public exponent lives in CaKeySpec.
struct CaKeyMaterial {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> private_exponent;
  int bits() const { return static_cast<int>(modulus.size()) * 8; }
};

// test_key_512_e3 / test_key_512_e65537: fixed 512-bit RSA key pairs (made
// for these tests with openssl; d = e^-1 mod (p-1)(q-1)).
const CaKeyMaterial& test_key_512_e3();
const CaKeyMaterial& test_key_512_e65537();

// generate_key_material runs generate_rsa_key_pair; returns its result.
int generate_key_material(int bits, std::uint32_t exponent, CaKeyMaterial& out);

// build_ca_key_record lays out the stored image of a CA key: in-use flag 1,
// index, key length, exponent, number of custodians, modulus, the CAPK
// checksum under the installation RID set now, expiry, check values, the
// seal over the clear image, then the private exponent area encrypted with
// the custody key of the passphrases under the custody IV. The material may
// be any bytes (a modulus pattern for listing tests); only signing needs a real pair.
CaKeyRecord build_ca_key_record(const CaKeySpec& spec, const CaKeyMaterial& key);

// custody_key_of is the XOR of digest bytes 0..15 of the passphrases.
std::array<std::uint8_t, 16> custody_key_of(const std::vector<std::string>& passphrases);
// check_value_of is digest bytes 16..19 of one passphrase.
std::array<std::uint8_t, 4> check_value_of(const std::string& passphrase);
// expected_capk_checksum is SHA-1 of RID, index, modulus, shortest exponent.
std::array<std::uint8_t, 20> expected_capk_checksum(const std::array<std::uint8_t, 5>& rid, std::uint8_t index,
                                                    const std::vector<std::uint8_t>& modulus, std::uint32_t exponent);
// decrypt_private_area returns the clear 256-byte private exponent area of
// a stored image, opened with the passphrases' custody key.
std::array<std::uint8_t, 256> decrypt_private_area(const CaKeyRecord& record,
                                                   const std::vector<std::string>& passphrases);

// passphrase_keys is the keystrokes that type each passphrase and Enter.
std::string passphrase_keys(const std::vector<std::string>& passphrases);
// enrolment_keys is the keystrokes of the custodians of a new key: each
// passphrase typed, Enter, typed again to confirm it, Enter.
std::string enrolment_keys(const std::vector<std::string>& passphrases);

// record_bytes / record_from_bytes convert between an image and file bytes.
std::string record_bytes(const CaKeyRecord& record);
CaKeyRecord record_from_bytes(std::string_view bytes);

// write_ca_store writes cak.bin in the working directory (dir when given):
// the records in order, then tail (for a store that ends inside a record).
void write_ca_store(const std::vector<CaKeyRecord>& records, std::string_view tail = {}, const std::string& dir = ".");

// What a stored record of a newly created CA key must say; the key pair
// itself is unknown to the test.
struct ExpectedCaKey {
  std::uint8_t index;
  int bits;
  std::uint32_t exponent;
  std::uint8_t month, year;  // BCD
  std::vector<std::string> passphrases;
};

// expect_stored_ca_key checks a stored 1024-byte image field by field at the
// offsets of the record layout (gtest expectations): flag 1, index, length,
// exponent, custodians, a modulus of exactly bits/8 bytes with its top bit
// set and zeros after it, the CAPK checksum under rid, expiry, positional
// check values and zero slots, zeros in the unused area, a private area that
// is not stored in the clear and opens to a d that inverts the public
// operation, followed by zeros, and the seal over the clear image.
void expect_stored_ca_key(const std::string& bytes, const ExpectedCaKey& want, const std::array<std::uint8_t, 5>& rid);
