// The certificate store certif.bin: the serial-number search that signing and
// export share, and the sealed append. Records are only ever appended whole.
#include "certstore/certificate_store.h"

#include <cstring>

#include "base/hex_text.h"
#include "storage/record_seal.h"
#include "storage/store_file.h"

namespace {

// A certificate is known by its serial number.
constexpr RecordKey kSerialKey = {cert::kSerial, cert::kSerialSize};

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

ResultCode ask_certificate_serial(Operator& op, const CertificateRecord& record, std::uint8_t serial[cert::kSerialSize]) {
  char digits[2 * cert::kSerialSize] = {};
  const std::uint8_t* current = &record.bytes[cert::kSerial];
  std::uint16_t options = FIELD_BRACKETED | FIELD_RAW | FIELD_HEX_UPPER | FIELD_HEX;
  if (current[0] == 0 && current[1] == 0 && current[2] == 0) {
    options |= FIELD_START_EMPTY;
  } else {
    hex_encode(digits, current, cert::kSerialSize);
  }
  if (!op.field("Certificate Serial Number (hex)", sizeof digits, options, digits)) return ResultCode::kCancelled;
  hex_decode(serial, digits, cert::kSerialSize);
  return ResultCode::kSuccess;
}

ResultCode lookup_certificate(Operator& op, CertificateRecord& record) {
  std::uint8_t wanted[cert::kSerialSize];
  if (const ResultCode asked = ask_certificate_serial(op, record, wanted); asked != ResultCode::kSuccess) return asked;
  return find_certificate(wanted, record);
}

ResultCode append_certificate(CertificateRecord& record, JournalNote* note, const AppendCheck* check) {
  record.bytes[cert::kInUse] = 1;
  seal_record(record.bytes.data());
  static constexpr AppendRule kRule = append_rule(StoreId::kCertificates, kSerialKey);
  return append_record(kCertificateStoreName, record.bytes.data(), kRule, note, check);
}
