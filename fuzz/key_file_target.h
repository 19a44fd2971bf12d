// What the three issuer key file targets share: run one parser over the
// fuzzer's bytes (they are the file) and stop the run on any answer that
// signing could not take; then read the bytes as a file, as signing does,
// which must give the parser's answer and the file's digest. The limits are written out here, apart from the
// readers, so a reader that drifts from them is caught.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <cstring>

#include "crypto/sha256.h"
#include "fuzz_support.h"
#include "issuer/issuer_key_file.h"

using KeyFileParser = ResultCode (*)(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);
using KeyFileReader = ResultCode (*)(const char* name, CertificateRecord& record, IssuerKeySource* source);

// The longest files the readers read whole: beyond it a text file is
// refused and a binary one read as far as the longest key's fields go.
inline constexpr std::size_t kTextFileLimit = 64 * 1024;
inline constexpr std::size_t kBinaryFileLimit = 512;

// fuzz_key_file parses data with parse and aborts unless the result is 0 or
// 15 and, on 0, the record's issuer key is one signing relies on: Ni (the
// modulus length in bits / 8) from 64 to 248 in steps of 8, whole bytes,
// and an exponent of 1 to 4 bytes.
inline void fuzz_key_file(KeyFileParser parse, KeyFileReader read, bool text, const std::uint8_t* data,
                          std::size_t size) {
  CertificateRecord record;
  const ResultCode rc = parse(data, size, record);
  if (rc != ResultCode::kSuccess && rc != ResultCode::kInputFileInvalid) std::abort();

  // The same bytes as a file (none at all, or a directory, for the input
  // put_store takes for them).
  enter_scratch_dir();
  put_store("issuer.key", data, size);
  CertificateRecord read_record;
  IssuerKeySource source;
  const ResultCode read_rc = read("issuer.key", read_record, &source);
  remove_outputs();
  if (size == 0) {
    if (read_rc != ResultCode::kInputFileNotFound) std::abort();
  } else if (size == 1 && data[0] == 0xFF) {
    if (read_rc != ResultCode::kInputFileInvalid) std::abort();
  } else if (size <= (text ? kTextFileLimit : kBinaryFileLimit)) {
    if (read_rc != rc || (rc == ResultCode::kSuccess && read_record.bytes != record.bytes) || !source.read ||
        source.sha256 != sha256(data, size))
      std::abort();
  } else if (text) {
    if (read_rc != ResultCode::kInputFileInvalid || source.read) std::abort();
  } else {
    CertificateRecord head;
    const ResultCode head_rc = parse(data, kBinaryFileLimit, head);
    if (read_rc != head_rc || (head_rc == ResultCode::kSuccess && read_record.bytes != head.bytes) || source.read)
      std::abort();
  }
  if (rc != ResultCode::kSuccess) return;
  const int bits = cert_field16(record, cert::kIssuerBits);
  const int ni = bits / 8;
  if (bits % 8 != 0 || ni < 64 || ni > 248 || ni % 8 != 0) std::abort();
  const int ei = cert_field16(record, cert::kExponentLength);
  if (ei < 1 || ei > 4) std::abort();
}
