// Revoking an issued certificate: a decision of the same weight as signing
// it, so every custodian of the CA key that signed it must accept; the
// private key itself is not used (nor a token, for a token-held key). The
// revocation is appended to revoked.bin and can never be taken back.
#pragma once
#include <cstdint>

#include "base/operator.h"
#include "base/outcome.h"
#include "certstore/revocation_record.h"
#include "storage/journal_events.h"

// valid_revocation_date says whether the eight characters are a date
// YYYYMMDD of the years 2000 to 2099 that is not after today (UTC).
bool valid_revocation_date(const char date[revoked::kDateSize]);

// revoke_certificate asks for the serial number, shows the certificate,
// asks for the reason, the date and the confirmation, has the custodians
// of the CA key that signed it accept, and appends the revocation: kSuccess;
// kCancelled (Escape, "N", a custodian's Escape); kSerialUnknown no
// certificate has the serial number; kCertificateRevoked it is revoked
// already (or another instance revoked it meanwhile); kRevocationStoreDamaged;
// kCertificateStoreDamaged and kCertificateInvalid from certif.bin;
// kKeyNotFound, kCaStoreDamaged and kCaKeyInvalid from the CA key's lookup;
// kWriteFailed. The outcome names the serial number and, once the
// certificate is found, the CA key index; on kSuccess the SHA-256 of the
// record appended. The journal gets its entry whatever the result.
Outcome revoke_certificate(Operator& op);
