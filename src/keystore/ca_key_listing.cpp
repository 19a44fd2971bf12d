// The CA key listing and the CA public key export file: rows and blocks
// made from the public fields of cak.bin's records, written to any stream.
#include "keystore/ca_key_listing.h"

#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "base/installation.h"
#include "keystore/ca_key_store.h"
#include "storage/output_file.h"
#include "storage/signals.h"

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

void write_row(OutStream& out, const CaKeyRecord& record) {
  char number[16];
  out_printf(out, "%02X", ca_key_index(record));
  std::snprintf(number, sizeof number, "%d", key_bits(record));
  out_printf(out, "     %-4.4s", number);
  char expiry[8];
  bcd_month_slash_text(key_expiry(record), expiry);
  out_printf(out, "  %s", expiry);
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(public_exponent(record)));
  out_printf(out, "     %-6.6s", number);
  out_printf(out, "    %d", custodian_count(record));
  char modulus[2 * kModulusPreview + 1];
  hex_encode_str(modulus, modulus_field(record).data(), kModulusPreview);
  out_printf(out, "      %s...", modulus);
}

// Where a listing's rows go, and how many have gone there.
struct Listing {
  OutStream& out;
  int rows;
  const StoreReader* store;  // where the record shown stands
};

// show_row is the listing's line for one in-use record.
void show_row(void* context, const std::uint8_t* image, bool new_page) {
  Listing& listing = *static_cast<Listing*>(context);
  CaKeyRecord record;
  std::memcpy(record.bytes.data(), image, ca_key::kSize);
  if (!new_page) out_printf(listing.out, "\n");
  write_row(listing.out, record);
  if (record.bytes[ca_key::kInUse] == 0) {
    out_printf(listing.out, "\n---> In-use flag cleared!!!");
  } else if (!capk_checksum_ok(record)) {
    out_printf(listing.out, "\n---> Checksum error!!!");
  } else if (record_is_foreign(StoreId::kCaKeys,
                               static_cast<off_t>(listing.store->position() - 1) * static_cast<off_t>(kRecordSize))) {
    out_printf(listing.out, "\n---> Foreign record!!!");
  }
  ++listing.rows;
}

void write_block(OutStream& out, const CaKeyRecord& record) {
  std::uint8_t exponent[4];
  const int exponent_length = exponent_bytes(public_exponent(record), exponent);
  out_printf(out, "-------------------------------------------------------------");
  char expiry[8];
  bcd_month_slash_text(key_expiry(record), expiry);
  const std::uint8_t index = ca_key_index(record);
  out_printf(out, "\n\nSize = %d bits / Expiration = %s", key_bits(record), expiry);
  out_printf(out, "\n\n");
  print_hex_block(out, "RID ", kDumpLabelWidth, kDumpBytesPerLine, installation_rid().data(),
                  static_cast<int>(installation_rid().size()));
  out_printf(out, "\n\n");
  print_hex_block(out, "Index ", kDumpLabelWidth, kDumpBytesPerLine, &index, 1);
  out_printf(out, "\n\n");
  const std::span<const std::uint8_t> modulus = ca_modulus(record);
  print_hex_block(out, "Modulus ", kDumpLabelWidth, kDumpBytesPerLine, modulus.data(),
                  static_cast<int>(modulus.size()));
  out_printf(out, "\n\n");
  print_hex_block(out, "Exponent ", kDumpLabelWidth, kDumpBytesPerLine, exponent, exponent_length);
  out_printf(out, "\n\n");
  print_hex_block(out, "CheckSum ", kDumpLabelWidth, kDumpBytesPerLine, stored_checksum(record).data(),
                  static_cast<int>(ca_key::kChecksumSize));
  out_printf(out, "\n\n");
}

// keep_export closes an export file that a failure leaves behind, and names
// it, with the keys it holds, only when it reached the disk whole.
Outcome keep_export(Outcome outcome, OutputFile& out, const char* path) {
  if (out.close()) {
    add_written_file(outcome, path, out.sha256());
  } else {
    outcome.count = 0;
  }
  return outcome;
}

}  // namespace

Outcome list_ca_keys_to(OutStream& out, Pager* pager) {
  StoreReader store(kCaKeyStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return ResultCode::kKeyNotFound;
    case StoreState::kDamaged: return ResultCode::kCaStoreDamaged;
    case StoreState::kReadable: break;
  }
  out_printf(out, "\n\nRegistered CA Keys:");
  out_printf(out, "\n\nIndex  Size  Expiration  Exponent  Custd  Modulus");
  out_printf(out, "\n-----------------------------------------------------------------------------");

  Listing listing{out, 0, &store};
  const Scan scan = list_in_use(store, kRowsPerPage, pager, show_row, &listing, ca_key_cleared);
  Outcome outcome(scan == Scan::kEnd ? ResultCode::kSuccess : ResultCode::kCaStoreDamaged);
  outcome.count = listing.rows;
  return outcome;
}


Outcome export_ca_public_keys_to(const char* path, OutStream* progress) {
  // The store is locked before the export file exists, and signals are held
  // only once both are open: a wait for another instance's append, or an
  // open that hangs, still ends on Ctrl-C without leaving a file behind.
  StoreReader store(kCaKeyStoreName);
  // Created exclusively: a file of that name, even one that appears while
  // we look, is never overwritten.
  OutputFile out;
  if (const ResultCode created = out.create(path); created != ResultCode::kSuccess) return created;
  switch (store.state()) {
    case StoreState::kAbsent: return keep_export(ResultCode::kKeyNotFound, out, path);
    case StoreState::kDamaged: return keep_export(ResultCode::kCaStoreDamaged, out, path);
    case StoreState::kReadable: break;
  }
  // A signal must not leave the export cut short: it waits until the file is done.
  SignalsHeld held;
  Outcome outcome;
  CaKeyRecord record;
  for (;;) {
    const Scan scan = next_record_of(store, record);
    if (scan == Scan::kEnd) break;
    if (scan == Scan::kDamaged) {
      outcome.result = ResultCode::kCaStoreDamaged;
      return keep_export(outcome, out, path);
    }
    if (progress != nullptr) out_printf(*progress, "\nCAPK #%02X ---> ", ca_key_index(record));
    // A key that no process of this program wrote is never handed on.
    if (record_is_foreign(StoreId::kCaKeys,
                          static_cast<off_t>(store.position() - 1) * static_cast<off_t>(kRecordSize))) {
      if (progress != nullptr) out_printf(*progress, "Foreign record!!!");
      continue;
    }
    if (!capk_checksum_ok(record)) {
      if (progress != nullptr) out_printf(*progress, "Checksum error!!!");
      continue;
    }
    if (progress != nullptr) out_printf(*progress, "OK");
    write_block(out, record);
    ++outcome.count;
  }
  // A file that did not reach the disk whole is neither reported as written
  // nor left behind to be handed on.
  if (!out.finish()) return ResultCode::kWriteFailed;
  add_written_file(outcome, path, out.sha256());
  return outcome;
}

