// Revoking an issued certificate: the dialogue (serial number, the
// certificate shown as its export shows it, reason, date, confirmation),
// the custodians' acceptance, and the sealed append to revoked.bin with its
// journal entry written under the store's lock.
#include "operations/revoke_operation.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/calendar.h"
#include "base/hex_text.h"
#include "base/installation.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_store.h"
#include "certstore/revocation_store.h"
#include "crypto/sha256.h"
#include "custody/ca_key_outcome.h"
#include "keystore/ca_key_store.h"
#include "operations/certificate_operations.h"
#include "operations/custody_dialogue.h"
#include "storage/journal.h"

namespace {

// ask_reason shows the reasons and takes one key: the reason byte, or 0 on Escape.
std::uint8_t ask_reason(Operator& op) {
  op.notice("\n\nReason for revocation:");
  for (int r = 1; r <= kRevocationReasonCount; ++r)
    op.notice("\n%d - %s", r, revocation_reason_text(static_cast<std::uint8_t>(r)));
  const int key = op.choice("\n>? ", "12345\x1b");
  if (key < '1' || key > '5') return 0;
  return static_cast<std::uint8_t>(key - '0');
}

// ask_date offers today's date and asks until a valid one is accepted:
// kSuccess, or kCancelled on Escape.
ResultCode ask_date(Operator& op, char date[revoked::kDateSize]) {
  today_date_text(date);
  for (;;) {
    if (!op.field("Revocation date (YYYYMMDD)", static_cast<int>(revoked::kDateSize),
                  FIELD_BRACKETED | FIELD_RAW | FIELD_DIGITS, date))
      return ResultCode::kCancelled;
    if (valid_revocation_date(date)) return ResultCode::kSuccess;
    op.notice("\n** invalid value!");
  }
}

// ask_and_revoke is revoke_certificate but for the journal entry, whose
// fields it fills as it learns them.
Outcome ask_and_revoke(Operator& op, JournalFields& entry) {
  Outcome outcome;
  CertificateRecord certificate{};
  std::uint8_t serial[cert::kSerialSize];
  if (ask_certificate_serial(op, certificate, serial) != ResultCode::kSuccess)
    return outcome.ending(ResultCode::kCancelled);
  outcome.has_serial = true;
  std::memcpy(outcome.serial.data(), serial, cert::kSerialSize);
  entry.hex("serial", serial, cert::kSerialSize);

  const ResultCode found = find_certificate(serial, certificate);
  if (found == ResultCode::kCertificateNotFound) return outcome.ending(ResultCode::kSerialUnknown);
  if (found != ResultCode::kSuccess) return outcome.ending(found);
  const std::uint8_t index = certificate.bytes[cert::kCapkIndex];
  name_ca_key_index(outcome, index);
  entry.hex("index", &index, 1);
  RevocationRecord revocation;
  switch (find_revocation(serial, revocation)) {
    case RevocationLookup::kNotRevoked: break;
    case RevocationLookup::kRevoked: return outcome.ending(ResultCode::kCertificateRevoked);
    case RevocationLookup::kDamaged: return outcome.ending(ResultCode::kRevocationStoreDamaged);
  }

  // The certificate as its export shows it: the operator must recognize
  // what is about to be withdrawn for ever.
  op.notice("\n\n");
  write_certificate_text(op.screen(), installation_rid().data(), certificate);
  // The listing holds neither the operator's description nor, apart, the
  // issuer identifier: the two that tell one issuer's certificate from another.
  const std::string_view description = certificate_description(certificate);
  op.notice("\n\nDescription. %.*s", static_cast<int>(description.size()), description.data());
  op.notice("\n");
  print_hex_block(op.screen(), "Issuer ", 12, 22, certificate_issuer_id(certificate).data(),
                  static_cast<int>(cert::kIssuerIdSize));
  const std::uint8_t reason = ask_reason(op);
  if (reason == 0) return outcome.ending(ResultCode::kCancelled);
  entry.text("reason", revocation_reason_name(reason));
  char date[revoked::kDateSize];
  if (const ResultCode rc = ask_date(op, date); rc != ResultCode::kSuccess) return outcome.ending(rc);
  char date_text[revoked::kDateSize + 1] = {};
  std::memcpy(date_text, date, revoked::kDateSize);
  entry.text("date", date_text);
  char question[64];
  std::snprintf(question, sizeof question, "\n\nCERTIFICATE %02X%02X%02X WILL BE REVOKED.\nPROCEED (Y/N)? ", serial[0],
                serial[1], serial[2]);
  if (!op.confirm(question)) return outcome.ending(ResultCode::kCancelled);

  CaKeyRecord ca_key_record;
  if (const ResultCode rc = find_ca_key(index, ca_key_record); rc != ResultCode::kSuccess) return outcome.ending(rc);
  {
    // Only the custodians' acceptance is wanted: the custody key they form
    // is wiped by its destructor unused.
    CustodyKey custody_key;
    if (const ResultCode rc = collect_custodians(op, ca_key_record, CustodyMode::kVerify, custody_key);
        rc != ResultCode::kSuccess)
      return outcome.ending(rc);
  }

  RevocationRecord record;
  std::memcpy(&record.bytes[revoked::kSerial], serial, revoked::kSerialSize);
  std::memcpy(&record.bytes[revoked::kRid], installation_rid().data(), revoked::kRidSize);
  record.bytes[revoked::kCapkIndex] = index;
  std::memcpy(&record.bytes[revoked::kDate], date, revoked::kDateSize);
  record.bytes[revoked::kReason] = reason;
  const Sha256Digest certificate_digest = sha256(certificate.bytes.data(), certificate.bytes.size());
  std::memcpy(&record.bytes[revoked::kCertificateSha256], certificate_digest.data(), revoked::kCertificateSha256Size);
  JournalNote note{kRevokeCertificateEvent, &entry};
  outcome.result = append_revocation(record, &note);
  outcome.journaled = outcome.result == ResultCode::kSuccess && journal_kept();
  if (outcome.result == ResultCode::kSuccess) {
    outcome.has_record = true;
    outcome.record_sha256 = sha256(record.bytes.data(), record.bytes.size());
  }
  return outcome;
}

}  // namespace

bool valid_revocation_date(const char date[revoked::kDateSize]) {
  if (!valid_date_text(date)) return false;
  // YYYYMMDD orders as the dates do.
  char today[revoked::kDateSize];
  today_date_text(today);
  return std::memcmp(date, today, revoked::kDateSize) <= 0;
}

Outcome revoke_certificate(Operator& op) {
  op.heading("Revoke Issuer Public Key Certificate");
  JournalFields entry;
  Outcome outcome = ask_and_revoke(op, entry);
  journal_outcome(kRevokeCertificateEvent, outcome, entry, op.last_question());
  return outcome;
}
