// Menu option 9: the .TXT tag listing and the .XML response of one certificate.
#pragma once
#include <cstdint>

#include "certstore/certificate_record.h"
#include "base/outcome.h"

// export_certificate fetches a certificate by serial number and writes its files.
Outcome export_certificate();

// write_certificate_files writes base.TXT then base.XML, never over an
// existing file: 0, 7 or 9.
ResultCode write_certificate_files(const char* base_name, const std::uint8_t rid[5], const CertificateRecord& record);

// last_day_of_month gives the month's last day as BCD (0x28..0x31).
std::uint8_t last_day_of_month(std::uint8_t month, std::uint8_t year);
