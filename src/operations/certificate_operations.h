// The operations on certificates and revocations as the menu runs them:
// each asks the operator what it needs through the seam, then does the
// work of the layers below.
#pragma once
#include <cstdint>

#include "base/operator.h"
#include "base/outcome.h"
#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "certstore/revocation_record.h"

// ask_certificate_serial asks for a serial number, offering the record's
// own when it is not 000000, and puts the typed one in serial: kSuccess, or
// kCancelled on Escape. The record is only read.
ResultCode ask_certificate_serial(Operator& op, const CertificateRecord& record,
                                  std::uint8_t serial[cert::kSerialSize]);

// lookup_certificate asks for the serial number with ask_certificate_serial,
// then finds it with find_certificate (no lock is held while the operator
// types); kCancelled on Escape, with the record untouched.
ResultCode lookup_certificate(Operator& op, CertificateRecord& record);

// list_certificates is the register on the operator's screen, pausing between pages.
Outcome list_certificates(Operator& op);

// export_certificate asks for the serial number, fetches the certificate,
// asks, when revoked.bin holds it, whether to export it anyway, asks for the
// base name (offering "exp" and the six digits of the serial number) and
// writes the files; kCancelled on Escape at either prompt or "N" at the
// question, kRevocationStoreDamaged when revoked.bin cannot tell.
Outcome export_certificate(Operator& op);

// export_certificate_unless_revoked is the export without a dialogue: the
// files of the certificate with the serial number under base_name, as
// export_certificate writes them. A certificate that revoked.bin holds is
// refused with kCertificateRevoked, its revocation in revocation, unless
// even_revoked; kRevocationStoreDamaged when revoked.bin cannot tell (not
// read at all when even_revoked).
Outcome export_certificate_unless_revoked(const std::uint8_t serial[cert::kSerialSize], const char* base_name,
                                          bool even_revoked, RevocationRecord& revocation);

// export_revocation_list asks for the file's name (kCancelled on Escape) and exports to it.
Outcome export_revocation_list(Operator& op);
