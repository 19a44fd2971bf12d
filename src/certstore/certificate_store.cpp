// The certificate store certif.bin: the serial-number search that signing and
// export share, and the sealed append. Records are only ever appended whole.
#include "certstore/certificate_store.h"

#include <cstring>

#include "storage/record_seal.h"
#include "storage/store_file.h"

namespace {

// A certificate is known by its serial number, which a cleared record holds too.
constexpr RecordKey kSerialKey = {cert::kSerial, cert::kSerialSize, sealed_when_in_use};

void store_serial(CertificateRecord& record, const std::uint8_t serial[cert::kSerialSize]) {
  // memmove: serial may be the record's own field.
  std::memmove(&record.bytes[cert::kSerial], serial, cert::kSerialSize);
}

}  // namespace

ResultCode find_certificate(const std::uint8_t serial[cert::kSerialSize], CertificateRecord& record) {
  StoreReader store(kCertificateStoreName);
  switch (store.state()) {
    case StoreState::kAbsent:
      store_serial(record, serial);
      return ResultCode::kCertificateNotFound;
    case StoreState::kDamaged:
      return ResultCode::kCertificateStoreDamaged;
    case StoreState::kReadable:
      break;
  }
  CertificateRecord key;
  store_serial(key, serial);
  CertificateRecord image;
  switch (find_in_use(store, kSerialKey, key.bytes.data(), image.bytes.data())) {
    case Scan::kEnd:
      store_serial(record, serial);
      return ResultCode::kCertificateNotFound;
    case Scan::kDamaged:
      return ResultCode::kCertificateStoreDamaged;
    case Scan::kRecord:
      break;
  }
  // The first in-use match decides, even when a later duplicate is sound.
  if (!record_seal_ok(image.bytes.data())) return ResultCode::kCertificateInvalid;
  record = image;
  return ResultCode::kSuccess;
}



ResultCode append_certificate(CertificateRecord& record, JournalNote* note, const AppendCheck* check) {
  record.bytes[cert::kInUse] = 1;
  seal_record(record.bytes.data());
  static constexpr AppendRule kRule = append_rule(StoreId::kCertificates, kSerialKey);
  return append_record(kCertificateStoreName, record.bytes.data(), kRule, note, check);
}
