// Fuzzes find_certificate over arbitrary certif.bin contents: the fuzzer's
// bytes are the store. The serial number sought is the first record's own
// when the input's length is even (so that matches happen), 123456 when odd.
#include <cstdlib>
#include <cstring>

#include "certstore/certificate_store.h"
#include "fuzz_support.h"
#include "storage/record_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  put_store(kCertificateStoreName, data, size);
  static constexpr std::uint8_t kOther[cert::kSerialSize] = {0x12, 0x34, 0x56};
  const std::uint8_t* serial = (size >= 4 && size % 2 == 0) ? data + 1 : kOther;
  CertificateRecord record;
  record.bytes.fill(0xEE);
  const CertificateRecord before = record;
  const ResultCode rc = find_certificate(serial, record);
  // What signing and the export rely on: a found record is an in-use,
  // sealed one with the serial number; a free serial number is stored in the
  // record; a record with a wrong seal is never handed out.
  const bool serial_stored = std::memcmp(&record.bytes[cert::kSerial], serial, cert::kSerialSize) == 0;
  if (rc == ResultCode::kSuccess) {
    if (record.bytes[cert::kInUse] == 0 || !serial_stored || !record_seal_ok(record.bytes.data())) std::abort();
  } else if (rc == ResultCode::kCertificateNotFound) {
    if (!serial_stored) std::abort();
  } else if (rc == ResultCode::kCertificateInvalid || rc == ResultCode::kCertificateStoreDamaged) {
    if (record.bytes != before.bytes) std::abort();
  } else {
    std::abort();
  }
  remove_outputs();
  return 0;
}
