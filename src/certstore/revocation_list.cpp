// The revocation list file: blocks of labelled hexadecimal dumps made from
// revoked.bin's records in file order, then the count and the SHA-1 that
// terminals' loaders check.
#include "certstore/revocation_list.h"

#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "certstore/revocation_store.h"
#include "crypto/sha1.h"
#include "storage/output_file.h"
#include "storage/signals.h"

namespace {

// The CA public key export's dump layout, so both files read alike.
constexpr int kDumpLabelWidth = 13;
constexpr int kDumpBytesPerLine = 16;

void write_rule(OutStream& out) { out_printf(out, "-------------------------------------------------------------"); }

void write_block(OutStream& out, RevocationView r) {
  const std::string_view date = revocation_date(r);
  const std::uint8_t index = revocation_ca_index(r);
  write_rule(out);
  out_printf(out, "\n\nRevoked = %.*s / Reason = %s", static_cast<int>(date.size()), date.data(),
             revocation_reason_text(revocation_reason(r)));
  out_printf(out, "\n\n");
  print_hex_block(out, "RID ", kDumpLabelWidth, kDumpBytesPerLine, revocation_rid(r).data(),
                  static_cast<int>(revoked::kRidSize));
  out_printf(out, "\n\n");
  print_hex_block(out, "Index ", kDumpLabelWidth, kDumpBytesPerLine, &index, 1);
  out_printf(out, "\n\n");
  print_hex_block(out, "Serial ", kDumpLabelWidth, kDumpBytesPerLine, revocation_serial(r).data(),
                  static_cast<int>(revoked::kSerialSize));
  out_printf(out, "\n\n");
}

// add_entry digests an entry as a terminal holds it: RID, index, serial number.
void add_entry(Sha1Context& digest, RevocationView r) {
  const std::uint8_t index = revocation_ca_index(r);
  sha1_update(digest, revocation_rid(r).data(), revoked::kRidSize);
  sha1_update(digest, &index, 1);
  sha1_update(digest, revocation_serial(r).data(), revoked::kSerialSize);
}

}  // namespace

Outcome export_revocation_list_to(const char* path) {
  StoreReader store(kRevocationStoreName);
  if (store.state() == StoreState::kDamaged) return ResultCode::kRevocationStoreDamaged;
  const bool absent = store.state() == StoreState::kAbsent;
  std::uint8_t scratch[kRecordSize];
  const std::uint8_t* record = nullptr;
  // The whole store is proven sound, under the one shared lock that the
  // writing keeps, before the file exists: no list is ever half written.
  if (!absent) {
    Scan scan;
    while ((scan = next_revocation(store, record, scratch)) == Scan::kRecord) {
    }
    if (scan == Scan::kDamaged) return ResultCode::kRevocationStoreDamaged;
    store.start_at(0);
  }
  // Created exclusively: a file of that name, even one that appears while
  // we look, is never overwritten.
  OutputFile out;
  if (const ResultCode created = out.create(path); created != ResultCode::kSuccess) return created;
  // A signal must not leave the list cut short: it waits until the file is done.
  SignalsHeld held;
  Outcome outcome;
  Sha1Context digest;
  sha1_init(digest);
  Scan scan = absent ? Scan::kEnd : Scan::kRecord;
  while (scan == Scan::kRecord && (scan = next_revocation(store, record, scratch)) == Scan::kRecord) {
    write_block(out, RevocationView(record));
    add_entry(digest, RevocationView(record));
    ++outcome.count;
  }
  // Only a read that fails the second time round ends here: the list is
  // short, so it goes.
  if (scan == Scan::kDamaged) {
    out.finish();
    std::remove(path);
    return ResultCode::kRevocationStoreDamaged;
  }
  std::uint8_t checksum[kSha1Size];
  sha1_final(checksum, digest);
  write_rule(out);
  out_printf(out, "\n\nEntries = %d", outcome.count);
  out_printf(out, "\n\n");
  print_hex_block(out, "CheckSum ", kDumpLabelWidth, kDumpBytesPerLine, checksum, static_cast<int>(kSha1Size));
  out_printf(out, "\n\n");
  if (!out.finish()) return ResultCode::kWriteFailed;
  add_written_file(outcome, path, out.sha256());
  return outcome;
}

