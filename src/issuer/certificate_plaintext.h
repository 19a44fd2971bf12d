// The EMV Issuer Public Key Certificate plaintext, laid out from a
// certificate record before the CA's private-key operation turns it into the
// certificate. No terminal and no key: the same record and CA key length
// always give the same bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "issuer/certificate_layout.h"

// A certificate plaintext: the first size bytes (Nca, the CA key's length).
struct CertificatePlaintext {
  std::array<std::uint8_t, issuer_key_limits::kMaxModulusBytes> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// build_certificate_plaintext lays out the plaintext for a CA key of nca
// bytes from the record's issuer identifier, expiry date, serial number and
// issuer key: the leftmost modulus bytes that fit, 0xBB behind them, the
// Hash Result over the format through the key field, the remainder and the
// exponent. It stores the remainder length in the record. kSuccess;
// kCaKeyInvalid for nca outside 64..248, kInputFileInvalid for an issuer
// modulus or exponent length outside its limits; the record is unchanged then.
ResultCode build_certificate_plaintext(CertificateRecord& record, int nca, CertificatePlaintext& plaintext);
