// Menu options 1 and 4: the CA key listing on the console and the CA public
// key export file. Both read cak.bin from start to end, touch only public
// fields, and never change the store.
#include "keystore/ca_key_listing.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "console/field_input.h"
#include "base/hex_text.h"
#include "base/installation.h"
#include "storage/output_file.h"
#include "storage/signals.h"
#include "storage/store_file.h"
#include "console/terminal.h"
#include "keystore/ca_key_store.h"

namespace {

constexpr int kDumpLabelWidth = 13;
constexpr int kDumpBytesPerLine = 16;
// The listing pauses before the row of every 16th record of the file.
constexpr int kRowsPerPage = 16;
constexpr int kModulusPreview = 16;

// next_record_of reads on to the next in-use key and copies it into record:
// the row and the block need it as a record, and copying is cheap beside
// the terminal and the export file.
Scan next_record_of(StoreReader& store, CaKeyRecord& record) {
  const std::uint8_t* image = nullptr;
  const Scan scan = next_in_use(store, image, record.bytes.data());
  if (scan == Scan::kRecord && image != record.bytes.data()) std::memcpy(record.bytes.data(), image, ca_key::kSize);
  return scan;
}

void write_row(const CaKeyRecord& record) {
  char number[16];
  con_printf("%02X", record.bytes[ca_key::kIndex]);
  std::snprintf(number, sizeof number, "%d", key_bits(record));
  con_printf("     %-4.4s", number);
  con_printf("  %02X/20%02X", record.bytes[ca_key::kExpiryMonth], record.bytes[ca_key::kExpiryYear]);
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(public_exponent(record)));
  con_printf("     %-6.6s", number);
  con_printf("    %d", record.bytes[ca_key::kCustodians]);
  char modulus[2 * kModulusPreview + 1];
  hex_encode_str(modulus, &record.bytes[ca_key::kModulus], kModulusPreview);
  con_printf("      %s...", modulus);
}

// show_row is the listing's line for one in-use record.
void show_row(const std::uint8_t* image, bool new_page) {
  CaKeyRecord record;
  std::memcpy(record.bytes.data(), image, ca_key::kSize);
  if (!new_page) con_printf("\n");
  write_row(record);
  if (!capk_checksum_ok(record)) con_printf("\n---> Checksum error!!!");
}

void write_block(OutStream& out, const CaKeyRecord& record) {
  std::uint8_t exponent[4];
  const int exponent_length = exponent_bytes(public_exponent(record), exponent);
  out_printf(out, "-------------------------------------------------------------");
  out_printf(out, "\n\nSize = %d bits / Expiration = %02X/20%02X", key_bits(record), record.bytes[ca_key::kExpiryMonth],
             record.bytes[ca_key::kExpiryYear]);
  out_printf(out, "\n\n");
  print_hex_block(out, "RID ", kDumpLabelWidth, kDumpBytesPerLine, installation_rid().data(),
                  static_cast<int>(installation_rid().size()));
  out_printf(out, "\n\n");
  print_hex_block(out, "Index ", kDumpLabelWidth, kDumpBytesPerLine, &record.bytes[ca_key::kIndex], 1);
  out_printf(out, "\n\n");
  print_hex_block(out, "Modulus ", kDumpLabelWidth, kDumpBytesPerLine, &record.bytes[ca_key::kModulus],
                  modulus_length(record));
  out_printf(out, "\n\n");
  print_hex_block(out, "Exponent ", kDumpLabelWidth, kDumpBytesPerLine, exponent, exponent_length);
  out_printf(out, "\n\n");
  print_hex_block(out, "CheckSum ", kDumpLabelWidth, kDumpBytesPerLine, &record.bytes[ca_key::kChecksum],
                  static_cast<int>(kSha1Size));
  out_printf(out, "\n\n");
}

}  // namespace

Outcome list_ca_keys() {
  StoreReader store(kCaKeyStoreName);
  if (store.absent()) return ResultCode::kKeyNotFound;
  if (!store.is_open()) return ResultCode::kCaStoreDamaged;
  con_printf("\n\nRegistered CA Keys:");
  con_printf("\n\nIndex  Size  Expiration  Exponent  Custd  Modulus");
  con_printf("\n-----------------------------------------------------------------------------");

  // wait_any_key's erased "(press any key)" stands in for the line end.
  return list_in_use(store, kRowsPerPage, wait_any_key, show_row) == Scan::kEnd ? ResultCode::kSuccess : ResultCode::kCaStoreDamaged;
}

Outcome export_ca_public_keys() {
  print_heading("Export all CA Public Keys to a text file");
  char name[20];
  if (input_field("Enter file name (with path and extension)", 20, FIELD_START_EMPTY, name) == 0) return ResultCode::kCancelled;

  // The store is locked before the export file exists, and signals are held
  // only once both are open: a wait for another instance's append, or an
  // open that hangs, still ends on Ctrl-C without leaving a file behind.
  StoreReader store(kCaKeyStoreName);
  // Created exclusively: a file of that name, even one that appears while
  // we look, is never overwritten.
  OutputFile out;
  if (const ResultCode created = out.create(name); created != ResultCode::kSuccess) return created;
  if (!store.is_open()) {
    out.close();
    return store.absent() ? ResultCode::kKeyNotFound : ResultCode::kCaStoreDamaged;
  }
  // A signal must not leave the export cut short: it waits until the file is done.
  SignalsHeld held;
  CaKeyRecord record;
  for (;;) {
    const Scan scan = next_record_of(store, record);
    if (scan == Scan::kEnd) break;
    if (scan == Scan::kDamaged) {
      out.close();
      return ResultCode::kCaStoreDamaged;
    }
    con_printf("\nCAPK #%02X ---> ", record.bytes[ca_key::kIndex]);
    if (!capk_checksum_ok(record)) {
      con_printf("Checksum error!!!");
      continue;
    }
    con_printf("OK");
    write_block(out, record);
  }
  // A file that did not reach the disk whole is neither reported as written
  // nor left behind to be handed on.
  return out.finish() ? ResultCode::kSuccess : ResultCode::kWriteFailed;
}
