// Readers of issuer key input files (.SIP, .INP and text). Their bytes come
// from outside: every read is bounds-checked and no length is trusted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/out_stream.h"
#include "base/outcome.h"
#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "storage/file_names.h"

// The room for an input file's name as typed, terminator included.
inline constexpr std::size_t kIssuerKeyNameSize = kFileNameField;

// IssuerKeySource is what the journal says of an input file: its name as
// typed and, when it was read whole, the SHA-256 of its bytes.
struct IssuerKeySource {
  char name[kIssuerKeyNameSize] = {};
  bool read = false;
  Sha256Digest sha256{};
  // Why a text file was refused, for the operator to mend it: the line and
  // what it should have held, or the keyword the file lacks; "" otherwise.
  char refusal[96] = {};
};

// read_issuer_key_file_named zeroes the record and reads the file name with
// the reader of its extension: 0, 14 or 15. source, when given, learns the
// name and the file's digest.
ResultCode read_issuer_key_file_named(const char* name, CertificateRecord& record, IssuerKeySource* source = nullptr);

// The readers open, parse and close one file: 0, 14 (cannot be opened) or
// 15, also for anything but a regular file and for a text file over 64 KiB.
ResultCode read_text_key_file(const char* name, CertificateRecord& record, IssuerKeySource* source = nullptr);
ResultCode read_sip_key_file(const char* name, CertificateRecord& record, IssuerKeySource* source = nullptr);
ResultCode read_inp_key_file(const char* name, CertificateRecord& record, IssuerKeySource* source = nullptr);

// The parsers behind the readers, over the bytes read from a file: 0 or 15.
// A text value longer than its field (a MOD of more than 496 digits) is 15,
// never cut to the field.
// parse_text_key writes why it refused a file into refusal (kRefusalSize
// bytes) when given.
inline constexpr std::size_t kRefusalSize = sizeof IssuerKeySource::refusal;
ResultCode parse_text_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record,
                          char* refusal = nullptr);
ResultCode parse_sip_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);
ResultCode parse_inp_key(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);
