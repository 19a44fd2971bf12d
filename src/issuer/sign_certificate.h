// Menu option 8: import an issuer key and sign its EMV Issuer Public Key Certificate.
#pragma once
#include "certstore/certificate_record.h"
#include "base/outcome.h"
#include "crypto/crypto_result.h"
#include "keystore/ca_key_record.h"

// import_and_sign_issuer_key runs the whole dialogue and appends the certificate.
Outcome import_and_sign_issuer_key();

// sign_issuer_certificate builds the certificate plaintext, has the custodians
// unlock the CA key, signs and checks the signature: kSuccess, kCancelled,
// kCaKeyInvalid, kRsaFailed with the raw RSA operation's number, or
// kInputFileInvalid for an issuer key outside the limits that the readers
// enforce. The private exponent area is wiped on every return.
CryptoResult sign_issuer_certificate(CertificateRecord& record, CaKeyRecord& ca_key_record);
