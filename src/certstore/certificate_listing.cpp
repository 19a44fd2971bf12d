// The certificate register: one line per in-use record of certif.bin, read
// in place from the store reader's buffer, written to any stream.
#include "certstore/certificate_listing.h"

#include <string_view>

#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
#include "certstore/revocation_store.h"
#include "storage/record_seal.h"

namespace {

// The pause falls on file positions, not on printed lines, so records not in
// use still count.
constexpr int kPausePeriod = 16;

// print_line shows one record, read in place from the store's buffer.
void print_line(OutStream& out, CertificateView c) {
  const auto serial = certificate_serial(c);
  const auto issuer_id = certificate_issuer_id(c);
  char expiry[8];
  bcd_month_slash_text(certificate_expiry(c), expiry);
  const std::string_view description = certificate_description(c);
  out_printf(out, "%02X%02X%02X  %02X    %02X%02X%02X%02X  %s     %.*s", serial[0], serial[1], serial[2],
             certificate_ca_index(c), issuer_id[0], issuer_id[1], issuer_id[2], issuer_id[3], expiry,
             static_cast<int>(description.size()), description.data());
}

// Where the register's lines go, how many have gone there, and which
// certificates are revoked.
struct Register {
  OutStream& out;
  int lines;
  const RevocationSet& revoked;
};

// show_line is the register's line for one in-use record; the pause's
// erased "(press any key)" stands in for the line end.
void show_line(void* context, const std::uint8_t* record, bool new_page) {
  Register& listing = *static_cast<Register*>(context);
  if (!new_page) out_printf(listing.out, "\n");
  const CertificateView certificate(record);
  print_line(listing.out, certificate);
  const auto serial = certificate_serial(certificate).data();
  if (listing.revoked.reason_of(serial) != 0) {
    out_printf(listing.out, listing.revoked.foreign(serial) ? " (revoked, foreign record)" : " (revoked)");
  }
  if (record[cert::kInUse] == 0) {
    out_printf(listing.out, "\n---> In-use flag cleared!!!");
  } else if (!record_seal_ok(record)) {
    out_printf(listing.out, "\n---> Checksum error!!!");
  }
  ++listing.lines;
}

}  // namespace

Outcome list_certificates_to(OutStream& out, Pager* pager) {
  StoreReader store(kCertificateStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return ResultCode::kCertificateNotFound;
    case StoreState::kDamaged: return ResultCode::kCertificateStoreDamaged;
    case StoreState::kReadable: break;
  }
  // A register that cannot tell which certificates are revoked is not shown:
  // a revoked certificate listed without its mark could be handed on again.
  RevocationSet& revoked = revocation_set();
  if (const ResultCode loaded = revoked.load(); loaded != ResultCode::kSuccess) return loaded;

  out_printf(out, "\n\nRegistered Issuer Certificates:");
  out_printf(out, "\n\nSerNum  CAPK  Issuer    Expiration  Description");
  out_printf(out, "\n-----------------------------------------------------------------------------");

  Register listing{out, 0, revoked};
  const Scan scan = list_in_use(store, kPausePeriod, pager, show_line, &listing, sealed_when_in_use);
  Outcome outcome(scan == Scan::kEnd ? ResultCode::kSuccess : ResultCode::kCertificateStoreDamaged);
  outcome.count = listing.lines;
  return outcome;
}

