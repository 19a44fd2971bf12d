// What the three issuer key file targets share: run one parser over the
// fuzzer's bytes (they are the file) and stop the run on any answer that
// signing could not take. The limits are written out here, apart from the
// readers, so a reader that drifts from them is caught.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "issuer/issuer_key_file.h"

using KeyFileParser = ResultCode (*)(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record);

// fuzz_key_file parses data with parse and aborts unless the result is 0 or
// 15 and, on 0, the record's issuer key is one signing relies on: Ni (the
// modulus length in bits / 8) from 64 to 248 in steps of 8, whole bytes,
// and an exponent of 1 to 4 bytes.
inline void fuzz_key_file(KeyFileParser parse, const std::uint8_t* data, std::size_t size) {
  CertificateRecord record;
  const ResultCode rc = parse(data, size, record);
  if (rc == ResultCode::kInputFileInvalid) return;
  if (rc != ResultCode::kSuccess) std::abort();
  const int bits = cert_field16(record, cert::kIssuerBits);
  const int ni = bits / 8;
  if (bits % 8 != 0 || ni < 64 || ni > 248 || ni % 8 != 0) std::abort();
  const int ei = cert_field16(record, cert::kExponentLength);
  if (ei < 1 || ei > 4) std::abort();
}
