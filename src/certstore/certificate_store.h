// The certificate store certif.bin: lookup by serial number and append.
#pragma once
#include <cstdint>

#include "base/out_stream.h"
#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "storage/journal.h"
#include "storage/store_file.h"

inline constexpr const char* kCertificateStoreName = store_entry(StoreId::kCertificates).file_name;

// find_certificate searches certif.bin for the first in-use record with the
// serial number: kSuccess found (record filled); kCertificateNotFound free,
// or no store (the serial number stored in the record);
// kCertificateStoreDamaged the store ends inside a record or exists but
// cannot be read; kCertificateInvalid the matching record's seal is wrong.
// The record is untouched but on kSuccess and kCertificateNotFound.
ResultCode find_certificate(const std::uint8_t serial[cert::kSerialSize], CertificateRecord& record);


// append_certificate sets the in-use flag and the seal, then appends the
// record synced to the disk: kSuccess; kSerialInUse when another instance
// has stored the serial number since the lookup; kCertificateStoreDamaged
// when certif.bin is damaged; kWriteFailed when the write fails. certif.bin
// is as long as before whenever the result is not kSuccess. A note is the
// journal entry written with the record, and a check the caller's own look
// under the store's lock at the records appended since a scan of its own,
// whose result other than kSuccess is the append's (see append_record).
ResultCode append_certificate(CertificateRecord& record, JournalNote* note = nullptr,
                              const AppendCheck* check = nullptr);
