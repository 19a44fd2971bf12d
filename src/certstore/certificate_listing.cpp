// Menu option 7: one line per in-use record of certif.bin, in file order, with
// a warning under every record whose seal does not match. Changes nothing.
#include "certstore/certificate_listing.h"

#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
#include "console/field_input.h"
#include "storage/store_file.h"
#include "console/terminal.h"
#include "storage/record_seal.h"

namespace {

// The pause falls on file positions, not on printed lines, so records not in
// use still count.
constexpr int kPausePeriod = 16;

void print_line(const CertificateRecord& record) {
  const std::uint8_t* b = record.bytes.data();
  // A damaged record may lack the description's NUL: never read past its field.
  con_printf("%02X%02X%02X  %02X    %02X%02X%02X%02X  %02X/20%02X     %.*s", b[cert::kSerial], b[cert::kSerial + 1],
             b[cert::kSerial + 2], b[cert::kCapkIndex], b[cert::kIssuerId], b[cert::kIssuerId + 1],
             b[cert::kIssuerId + 2], b[cert::kIssuerId + 3], b[cert::kExpiryMonth], b[cert::kExpiryYear],
             static_cast<int>(cert::kDescriptionSize), reinterpret_cast<const char*>(b + cert::kDescription));
}

}  // namespace

ResultCode list_certificates() {
  StoreReader store(kCertificateStoreName);
  if (store.absent()) return RC_CERT_NOT_FOUND;
  if (!store.is_open()) return RC_CERT_STORE_CORRUPTED;

  con_printf("\n\nRegistered Issuer Certificates:");
  con_printf("\n\nSerNum  CAPK  Issuer    Expiration  Description");
  con_printf("\n-----------------------------------------------------------------------------");

  CertificateRecord record;
  for (int position = 1;; ++position) {
    const int got = store.read_record(record.bytes.data());
    if (got == 0) return RC_SUCCESS;
    if (got < static_cast<int>(cert::kSize)) return RC_CERT_STORE_CORRUPTED;
    if (record.bytes[cert::kInUse] == 0) continue;
    if (position % kPausePeriod == 0) {
      // No lock while the pause waits for the operator: other instances
      // must be able to append meanwhile.
      store.pause_lock();
      wait_any_key();
      if (!store.resume_lock()) return RC_CERT_STORE_CORRUPTED;
    } else {
      con_printf("\n");
    }
    print_line(record);
    if (!record_seal_ok(record.bytes.data())) con_printf("\n---> Checksum error!!!");
  }
}
