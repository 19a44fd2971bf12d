// The certificate store certif.bin: lookup by serial number and append.
#pragma once
#include "certstore/certificate_record.h"
#include "base/result_code.h"

inline constexpr const char* kCertificateStoreName = "certif.bin";

// find_certificate searches certif.bin for the first in-use record with the
// serial number: 0 found (record filled), 10 free (serial stored in the
// record), 11 the store ends inside a record or exists but cannot be read,
// 12 the matching record's seal is wrong (record untouched).
ResultCode find_certificate(const std::uint8_t serial[cert::kSerialSize], CertificateRecord& record);

// lookup_certificate asks for the serial number (the record's own, when not
// 000000, is offered), then finds it with find_certificate (no lock is held
// while the operator types); 2 Escape.
ResultCode lookup_certificate(CertificateRecord& record);

// append_certificate sets the in-use flag and the seal, then appends the
// record synced to the disk: 0; 13 when another instance has stored the
// serial number since the lookup; 11 when certif.bin is damaged; 7 when the
// write fails. certif.bin is as long as before whenever the result is not 0.
ResultCode append_certificate(CertificateRecord& record);
