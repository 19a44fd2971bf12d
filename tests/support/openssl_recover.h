// Certificate recovery by an RSA implementation independent of ours: the
// OpenSSL command line applies a CA public key to a certificate, no padding.
#pragma once
#include <cstdint>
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
