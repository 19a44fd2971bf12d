// Issuer key fixtures: key pairs generated in the test, .SIP, .INP and text
// issuer key input files laid out from the file layout tables (with a hook
// for single-fault variants), and an EMV certificate check that recovers a
// certificate with mbed TLS's own big numbers and SHA-1, apart from the code
// under test.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/hex.h"

// An issuer key pair: modulus and private exponent of N bytes each, and the
// public exponent as the E bytes written into the files.
struct IssuerKey {
  ByteVec modulus;
  ByteVec private_exponent;
  ByteVec exponent;
  std::uint32_t exponent_value = 0;
  int n() const { return static_cast<int>(modulus.size()); }
  int e() const { return static_cast<int>(exponent.size()); }
};

// issuer_key generates (once per bit length and exponent, then reuses) a
// key pair; exponent_length is how many bytes the files give the exponent
// (0: its shortest form, else leading zero bytes up to that length).
const IssuerKey& issuer_key(int bits, std::uint32_t exponent = 3, int exponent_length = 0);

// What a binary file says about the certificate it asks for.
struct IssuerFileSpec {
  ByteVec issuer_id{0x47, 0x61, 0x73, 0xFF};
  ByteVec serial{0x12, 0x34, 0x56};
  ByteVec date{0x12, 0x30};  // month, year
  // edit_block changes the recovered block before its digest is computed
  // (so the digest still matches); edit_signed after (a digest fault);
  // edit_file changes the finished file (header faults, truncation, extra bytes).
  std::function<void(ByteVec&)> edit_block;
  std::function<void(ByteVec&)> edit_signed;
  std::function<void(std::string&)> edit_file;
};

// sip_file / inp_file lay a file out from the layout tables and sign its
// block with the issuer's private exponent.
std::string sip_file(const IssuerKey& key, const IssuerFileSpec& spec = {});
std::string inp_file(const IssuerKey& key, const IssuerFileSpec& spec = {});
// text_key_file writes "BIN", "MOD" and "EXP" lines with a comment line.
std::string text_key_file(const IssuerKey& key, const std::string& bin = "476173");

// sign_raw applies the private exponent to a block below the modulus.
ByteVec sign_raw(const IssuerKey& key, const ByteVec& block);
// public_recover computes input^e mod modulus with mbed TLS's big numbers.
ByteVec public_recover(const ByteVec& input, const ByteVec& modulus, std::uint32_t e);
// sha1_bytes digests data with mbed TLS directly.
ByteVec sha1_bytes(const ByteVec& data);

// What a signed certificate must say.
struct CertificateExpectation {
  ByteVec issuer_id;
  ByteVec date;
  ByteVec serial;
  const IssuerKey* issuer = nullptr;
};

// expect_emv_certificate checks a recovered plaintext of Nca bytes field by
// field (header 6A, format 02, issuer identifier, date, serial, 01 01,
// lengths, leftmost modulus bytes and BB padding, hash over the right bytes
// with the remainder and exponent, trailer BC) with gtest expectations.
void expect_emv_certificate(const ByteVec& recovered, const CertificateExpectation& want);
