// Readers of issuer key input files (.SIP, .INP and text). Their bytes come
// from outside: every read is bounds-checked and no length is trusted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/result_code.h"
#include "certstore/certificate_record.h"

// read_issuer_key_file zeroes the record, asks for the file name and reads
// it with the reader of its extension: 0, 2, 14 or 15.
ResultCode read_issuer_key_file(CertificateRecord& record);

// The readers open, parse and close one file: 0, 14 (cannot be opened) or
// 15, also for anything but a regular file and for a text file over 64 KiB.
ResultCode read_text_key_file(const char* name, CertificateRecord& record);
ResultCode read_sip_key_file(const char* name, CertificateRecord& record);
ResultCode read_inp_key_file(const char* name, CertificateRecord& record);

// The parsers behind the readers, over the bytes read from a file: 0 or 15.
// A text value longer than its field (a MOD of more than 496 digits) is 15,
// never cut to the field.
ResultCode parse_text_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);
ResultCode parse_sip_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);
ResultCode parse_inp_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);
