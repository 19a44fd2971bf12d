// Issuer key fixtures: files laid out byte by byte from the layout tables,
// digests and certificate recovery on mbed TLS directly, so a fault in the
// readers or the signing cannot hide in both the fixture and the result.
#include "support/issuer_fixtures.h"

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/sha1.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw.h"

namespace {

// Makes issuer keys, wraps them in self-signed input files of two binary layouts and a text form,
// and checks the certificates recovered from signing. Both binary builders fill a block as long as
// the modulus, hash it, apply the raw private operation and append the result to the clear fields.
// Three optional edits let a test damage the data before the digest, after the digest or after
// signing. Checking rebuilds each expected field and the hash from the issuer key instead of
// trusting the certificate.
void append(ByteVec& out, const ByteVec& part) { out.insert(out.end(), part.begin(), part.end()); }

std::string as_string(const ByteVec& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Key generation runs once per size and exponent value in a process. A second map holds the
// finished keys by exponent length too, so different encodings of one exponent share a modulus.
// References stay valid because adding to a std::map does not move its entries.
const IssuerKey& issuer_key(int bits, std::uint32_t exponent, int exponent_length) {
  static std::map<std::tuple<int, std::uint32_t, int>, IssuerKey> keys;
  static std::map<std::pair<int, std::uint32_t>, IssuerKey> pairs;
  auto found = keys.find({bits, exponent, exponent_length});
  if (found != keys.end()) return found->second;
  auto pair = pairs.find({bits, exponent});
  if (pair == pairs.end()) {
    IssuerKey fresh;
    fresh.modulus.assign(static_cast<std::size_t>(bits / 8), 0);
    fresh.private_exponent.assign(static_cast<std::size_t>(bits / 8), 0);
    if (!generate_rsa_key_pair(bits, exponent, fresh.modulus.data(), fresh.private_exponent.data()).ok()) {
      throw std::runtime_error("issuer key generation failed");
    }
    pair = pairs.emplace(std::make_pair(bits, exponent), fresh).first;
  }
  // A copy, so the exponent bytes added below do not end up in the cached pair.
  IssuerKey key = pair->second;
  key.exponent_value = exponent;
  int shortest = exponent >= 0x1000000 ? 4 : exponent >= 0x10000 ? 3 : exponent >= 0x100 ? 2 : 1;
  int length = exponent_length == 0 ? shortest : exponent_length;
  // Asking for five bytes of 65537 gives 00 00 01 00 01. The test on i avoids shifting a 32-bit
  // value by 32 bits or more, which is undefined.
  for (int i = length - 1; i >= 0; --i) key.exponent.push_back(static_cast<std::uint8_t>(i < 4 ? exponent >> (8 * i) : 0));
  return keys.emplace(std::make_tuple(bits, exponent, exponent_length), key).first->second;
}

// The block has to be as long as the modulus, since key.n() is passed as the length, and
// numerically below it.
ByteVec sign_raw(const IssuerKey& key, const ByteVec& block) {
  ByteVec out(block.size());
  if (rsa_raw(block.data(), key.modulus.data(), key.n(), key.private_exponent.data(), key.n(), out.data()) !=
      RsaRawResult::kOk) {
    throw std::runtime_error("fixture block is not below the modulus");
  }
  return out;
}

// Computes input^e mod modulus with the bignum functions, not rsa_raw, so it cross-checks that
// code. The output is padded with leading zeros to the length of the modulus.
ByteVec public_recover(const ByteVec& input, const ByteVec& modulus, std::uint32_t e) {
  mbedtls_mpi x, n, exp, y;
  mbedtls_mpi_init(&x);
  mbedtls_mpi_init(&n);
  mbedtls_mpi_init(&exp);
  mbedtls_mpi_init(&y);
  ByteVec out(modulus.size());
  int rc = mbedtls_mpi_read_binary(&x, input.data(), input.size());
  if (rc == 0) rc = mbedtls_mpi_read_binary(&n, modulus.data(), modulus.size());
  if (rc == 0) rc = mbedtls_mpi_lset(&exp, static_cast<mbedtls_mpi_sint>(e));
  if (rc == 0) rc = mbedtls_mpi_exp_mod(&y, &x, &exp, &n, nullptr);
  if (rc == 0) rc = mbedtls_mpi_write_binary(&y, out.data(), out.size());
  mbedtls_mpi_free(&x);
  mbedtls_mpi_free(&n);
  mbedtls_mpi_free(&exp);
  mbedtls_mpi_free(&y);
  // Thrown only after the four numbers are freed, so a failure does not leak them.
  if (rc != 0) throw std::runtime_error("public recovery failed");
  return out;
}

ByteVec sha1_bytes(const ByteVec& data) {
  ByteVec digest(20);
  mbedtls_sha1_ret(data.data(), data.size(), digest.data());
  return digest;
}

std::string sip_file(const IssuerKey& key, const IssuerFileSpec& spec) {
  const int n = key.n(), e = key.e();
  // The recovered block: the certificate plaintext's places for a signing key as long as the issuer key.
  ByteVec block(static_cast<std::size_t>(n), 0);
  block[0] = 0x6A;
  block[1] = 0x02;
  std::copy(spec.issuer_id.begin(), spec.issuer_id.end(), block.begin() + 2);
  std::copy(spec.date.begin(), spec.date.end(), block.begin() + 6);
  std::copy(spec.serial.begin(), spec.serial.end(), block.begin() + 8);
  block[11] = 0x01;
  block[12] = 0x01;
  block[13] = static_cast<std::uint8_t>(n);
  block[14] = static_cast<std::uint8_t>(e);
  // For n = 64, 28 modulus bytes fill offsets 15 to 42, the digest takes 43 to 62 and the trailer
  // sits at 63.
  std::copy(key.modulus.begin(), key.modulus.begin() + (n - 36), block.begin() + 15);
  block[static_cast<std::size_t>(n - 1)] = 0xBC;
  // Changes to bytes 1 to 14 made here enter the digest, giving a block with wrong content but a
  // matching hash. The edit after the digest can break that match.
  if (spec.edit_block) spec.edit_block(block);
  // The hash leaves out the 6A header and takes the whole modulus and exponent from the key, not
  // the shortened modulus in the block.
  ByteVec hashed(block.begin() + 1, block.begin() + 15);
  append(hashed, key.modulus);
  append(hashed, key.exponent);
  const ByteVec digest = sha1_bytes(hashed);
  std::copy(digest.begin(), digest.end(), block.begin() + (n - 21));
  if (spec.edit_signed) spec.edit_signed(block);

  ByteVec file(spec.issuer_id);
  append(file, spec.serial);
  file.push_back(0x00);  // byte 7, not interpreted
  file.push_back(static_cast<std::uint8_t>(n));
  file.push_back(static_cast<std::uint8_t>(e));
  append(file, key.modulus);
  append(file, key.exponent);
  append(file, sign_raw(key, block));
  std::string out = as_string(file);
  if (spec.edit_file) spec.edit_file(out);
  return out;
}

std::string inp_file(const IssuerKey& key, const IssuerFileSpec& spec) {
  const int n = key.n(), e = key.e();
  ByteVec block(static_cast<std::size_t>(n), 0);
  block[0] = 0x6A;  // bytes 0 to 5 are not interpreted
  block[1] = 0x24;
  std::copy(spec.issuer_id.begin(), spec.issuer_id.end(), block.begin() + 6);
  std::copy(spec.date.begin(), spec.date.end(), block.begin() + 10);
  std::copy(spec.serial.begin(), spec.serial.end(), block.begin() + 12);
  block[15] = 0x01;
  block[16] = 0x01;
  block[17] = static_cast<std::uint8_t>(n);
  block[18] = static_cast<std::uint8_t>(e);
  // For n = 64 and a one-byte exponent, 24 modulus bytes fill offsets 19 to 42, the exponent is at
  // 43 and the digest ends the block at 44 to 63, with no trailer.
  std::copy(key.modulus.begin(), key.modulus.begin() + (n - e - 39), block.begin() + 19);
  std::copy(key.exponent.begin(), key.exponent.end(), block.begin() + (n - e - 20));
  if (spec.edit_block) spec.edit_block(block);
  // Unlike in sip_file, the digest covers the block's own bytes from the header on, so any edit
  // before the last 20 bytes is hashed as edited.
  const ByteVec digest = sha1_bytes(ByteVec(block.begin(), block.begin() + (n - 20)));
  std::copy(digest.begin(), digest.end(), block.begin() + (n - 20));
  if (spec.edit_signed) spec.edit_signed(block);

  // The issuer id appears only inside the signed block in this layout; the clear part carries the
  // serial but no id.
  ByteVec file{0x00, static_cast<std::uint8_t>(n)};
  append(file, key.modulus);
  file.push_back(static_cast<std::uint8_t>(e));
  append(file, key.exponent);
  append(file, spec.serial);
  append(file, sign_raw(key, block));
  std::string out = as_string(file);
  if (spec.edit_file) spec.edit_file(out);
  return out;
}

// The bin text goes in unchanged, so a test can pass a malformed value.
std::string text_key_file(const IssuerKey& key, const std::string& bin) {
  return "; issuer public key\nBIN " + bin + "\nMOD " + hex_of(key.modulus) + "\nEXP " + hex_of(key.exponent) + "\n";
}

void expect_emv_certificate(const ByteVec& recovered, const CertificateExpectation& want) {
  const int nca = static_cast<int>(recovered.size());
  const IssuerKey& issuer = *want.issuer;
  const int ni = issuer.n();
  const int field = nca - 36;
  // A 128-byte CA key leaves a field of 92 bytes. A 64-byte issuer modulus fits with 28 bytes of
  // BB padding; a 128-byte one leaves 36 bytes over, which only the hash covers.
  const int leftmost = ni < field ? ni : field;
  ASSERT_GE(nca, 64);
  EXPECT_EQ(recovered[0], 0x6A) << "header";
  EXPECT_EQ(recovered[1], 0x02) << "format";
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + 2, recovered.begin() + 6)), hex_of(want.issuer_id)) << "issuer id";
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + 6, recovered.begin() + 8)), hex_of(want.date)) << "date";
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + 8, recovered.begin() + 11)), hex_of(want.serial)) << "serial";
  EXPECT_EQ(recovered[11], 0x01) << "hash algorithm";
  EXPECT_EQ(recovered[12], 0x01) << "public key algorithm";
  EXPECT_EQ(recovered[13], ni) << "issuer key length";
  EXPECT_EQ(recovered[14], issuer.e()) << "exponent length";
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + 15, recovered.begin() + 15 + leftmost)),
            hex_of(ByteVec(issuer.modulus.begin(), issuer.modulus.begin() + leftmost)))
      << "leftmost modulus bytes";
  // When the modulus fills the field, both sides are empty and the check passes.
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + 15 + leftmost, recovered.begin() + (nca - 21))),
            hex_of(ByteVec(static_cast<std::size_t>(field - leftmost), 0xBB)))
      << "padding";
  EXPECT_EQ(recovered[static_cast<std::size_t>(nca - 1)], 0xBC) << "trailer";

  // The hash input built from what the certificate should hold, not from what it holds.
  ByteVec hashed{0x02};
  append(hashed, want.issuer_id);
  append(hashed, want.date);
  append(hashed, want.serial);
  hashed.insert(hashed.end(), {0x01, 0x01, static_cast<std::uint8_t>(ni), static_cast<std::uint8_t>(issuer.e())});
  hashed.insert(hashed.end(), issuer.modulus.begin(), issuer.modulus.begin() + leftmost);
  hashed.insert(hashed.end(), static_cast<std::size_t>(field - leftmost), 0xBB);
  hashed.insert(hashed.end(), issuer.modulus.begin() + leftmost, issuer.modulus.end());  // the remainder, if any
  append(hashed, issuer.exponent);
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + (nca - 21), recovered.begin() + (nca - 1))), hex_of(sha1_bytes(hashed)))
      << "hash result";
}
