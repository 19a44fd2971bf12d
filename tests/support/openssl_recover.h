// Certificate recovery by an RSA implementation independent of ours: the
// OpenSSL command line applies a CA public key to a certificate, no padding.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "support/issuer_fixtures.h"

struct CaPublicKey {
  ByteVec modulus;
  std::uint32_t exponent = 0;
};

// openssl_recover writes the CA public key as a DER SubjectPublicKeyInfo in
// dir and returns what `openssl pkeyutl -verifyrecover` makes of the
// certificate (a gtest failure when openssl fails).
ByteVec openssl_recover(const std::string& dir, const CaPublicKey& ca, const ByteVec& certificate);

// One block of the CA public key export file, as a terminal maker reads it.
struct ExportedCaKey {
  ByteVec rid, index, modulus, exponent, checksum;
};

// strip_cr drops the CR of each CR LF, after checking that every LF has one.
std::string strip_cr(const std::string& text);

// parse_capk_file reads the labelled hex dumps of the CA public key export
// by index: a label line starts with its name and dots, continuation lines
// with blanks.
std::map<int, ExportedCaKey> parse_capk_file(const std::string& text);

// exported_public_key is the key of one exported block, for openssl_recover.
CaPublicKey exported_public_key(const ExportedCaKey& key);
