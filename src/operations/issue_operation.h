// Issuing a certificate as the menu runs it: the dialogue that imports an
// issuer key and gathers the certificate's serial number, description, CA
// key and expiry, then has the issuer layer sign and append it.
#pragma once
#include "base/operator.h"
#include "base/outcome.h"
#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "issuer/issuer_key_file.h"

// read_issuer_key_file zeroes the record, asks for the file name and reads
// it with the reader of its extension: 0, 2, 14 or 15. source, when given,
// learns the name and the file's digest.
ResultCode read_issuer_key_file(Operator& op, CertificateRecord& record, IssuerKeySource* source = nullptr);

// import_and_sign_issuer_key reads and screens an issuer key input file, asks
// for the serial number, description, confirmation, CA key and expiration
// date, then issues the certificate. Besides the results of
// issue_certificate: kCancelled; kInputFileNotFound and kInputFileInvalid
// from the file (with the refusal named in the outcome when the screening,
// or the append's second look, refused the key); kCertificateStoreDamaged,
// kCaStoreDamaged from the screening; kCertificateInvalid and kSerialInUse
// from the serial number's lookup; kKeyNotFound, kCaStoreDamaged and
// kCaKeyInvalid from the CA key's; kCaKeyTooShort. Whatever the result, the
// journal gets its entry: sign_certificate, or issuer_key_refused for a key
// the screening or the second look refused (a journal that cannot be
// written makes it kWriteFailed, with nothing appended).
Outcome import_and_sign_issuer_key(Operator& op);
