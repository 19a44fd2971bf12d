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

// print_line shows one record, read in place from the store's buffer.
void print_line(const std::uint8_t* b) {
  // A damaged record may lack the description's NUL: never read past its field.
  con_printf("%02X%02X%02X  %02X    %02X%02X%02X%02X  %02X/20%02X     %.*s", b[cert::kSerial], b[cert::kSerial + 1],
             b[cert::kSerial + 2], b[cert::kCapkIndex], b[cert::kIssuerId], b[cert::kIssuerId + 1],
             b[cert::kIssuerId + 2], b[cert::kIssuerId + 3], b[cert::kExpiryMonth], b[cert::kExpiryYear],
             static_cast<int>(cert::kDescriptionSize), reinterpret_cast<const char*>(b + cert::kDescription));
}

// show_line is the register's line for one in-use record; the pause's
// erased "(press any key)" stands in for the line end.
void show_line(const std::uint8_t* record, bool new_page) {
  if (!new_page) con_printf("\n");
  print_line(record);
  if (!record_seal_ok(record)) con_printf("\n---> Checksum error!!!");
}

}  // namespace

Outcome list_certificates() {
  StoreReader store(kCertificateStoreName);
  if (store.absent()) return ResultCode::kCertificateNotFound;
  if (!store.is_open()) return ResultCode::kCertificateStoreDamaged;

  con_printf("\n\nRegistered Issuer Certificates:");
  con_printf("\n\nSerNum  CAPK  Issuer    Expiration  Description");
  con_printf("\n-----------------------------------------------------------------------------");

  return list_in_use(store, kPausePeriod, wait_any_key, show_line) == Scan::kEnd ? ResultCode::kSuccess : ResultCode::kCertificateStoreDamaged;
}
