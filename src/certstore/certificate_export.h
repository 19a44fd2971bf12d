// The export files of one issued certificate: a .TXT tag listing (EMV tags
// 8F, 90, 92 and 9F32 with comment lines) and an .XML certificate_response,
// both CR LF text files created exclusively, never overwritten.
#pragma once
#include <cstdint>

#include "base/out_stream.h"
#include "base/outcome.h"
#include "certstore/certificate_record.h"

// write_certificate_files writes base_name.TXT, then base_name.XML, from the
// record and the RID: kSuccess; kFileExists when a name is taken (that file
// is not touched); kWriteFailed when a file cannot be created, or did not
// reach the disk whole and is removed. A .TXT written whole stays when the
// .XML fails. The outcome carries the record's serial number and every file
// that stays, .TXT first, with the SHA-256 of its bytes.
Outcome write_certificate_files(const char* base_name, const std::uint8_t rid[5], const CertificateRecord& record);

// write_certificate_text writes the .TXT tag listing of the record with the
// RID to out, as the export file holds it: how a certificate is shown
// wherever the operator must recognize it.
void write_certificate_text(OutStream& out, const std::uint8_t rid[5], const CertificateRecord& record);

// export_certificate_to fetches the certificate with the serial number from
// certif.bin and writes its files under base_name with the installation
// RID. When find_certificate does not answer kSuccess its result is the
// outcome's and nothing is written. The outcome carries the serial number
// either way.
// serial_outcome is an outcome that names the serial number.
Outcome serial_outcome(ResultCode result, const std::uint8_t serial[cert::kSerialSize]);

Outcome export_certificate_to(const std::uint8_t serial[cert::kSerialSize], const char* base_name);

