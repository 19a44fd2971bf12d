// The signing dialogue: the issuer key read and screened before anything is
// asked, its serial number, description and confirmation, the CA key and the
// expiry, each answer checked as it comes; the journal entry filled as the
// answers come in.
#include "operations/issue_operation.h"

#include <cstdio>
#include <cstring>

#include "base/calendar.h"
#include "base/hex_text.h"
#include "crypto/sha256.h"
#include "custody/ca_key_outcome.h"
#include "issuer/issuer_key_screening.h"
#include "issuer/sign_certificate.h"
#include "keystore/ca_key_store.h"
#include "operations/ca_key_operations.h"
#include "operations/certificate_operations.h"
#include "operations/custody_dialogue.h"
#include "storage/journal.h"

ResultCode read_issuer_key_file(Operator& op, CertificateRecord& record, IssuerKeySource* source) {
  record.bytes.fill(0);
  char name[kIssuerKeyNameSize] = {};
  if (!op.field("Enter file name (with path and extension)", kFileNameField, FIELD_START_EMPTY, name) ||
      name[0] == '\0') {
    return ResultCode::kCancelled;
  }
  const ResultCode read = read_issuer_key_file_named(name, record, source);
  // A text file is written by hand: the operator is told what to mend.
  if (read == ResultCode::kInputFileInvalid && source != nullptr && source->refusal[0] != '\0')
    op.notice("\n>>>> %s, %s", name, source->refusal);
  return read;
}

namespace {

// ask_description stores the operator's text, NUL-terminated and zero-padded:
// kSuccess, or kCancelled on Escape.
ResultCode ask_description(Operator& op, CertificateRecord& record) {
  char text[cert::kDescriptionSize] = {};
  // The prompt tells the field's width: a longer text stops at its end
  // without a word but the bell.
  if (!op.field("Textual description (up to 31 characters)", static_cast<int>(cert::kDescriptionSize),
                FIELD_START_EMPTY, text)) {
    return ResultCode::kCancelled;
  }
  // Characters left behind a Backspace must not reach the record, nor
  // blanks at its end, which no listing could show.
  std::size_t length = strnlen(text, cert::kDescriptionSize - 1);
  while (length > 0 && text[length - 1] == ' ') --length;
  std::memset(&record.bytes[cert::kDescription], 0, cert::kDescriptionSize);
  std::memcpy(&record.bytes[cert::kDescription], text, length);
  return ResultCode::kSuccess;
}

// show_issuer_key shows the key as the request gave it, with what the
// custodians compare against the issuer's covering letter before they
// proceed: the key's length and the request file's SHA-256.
void show_issuer_key(OutStream& out, const CertificateRecord& record, const IssuerKeySource& source) {
  const auto& r = record.bytes;
  const int ni = clamp_length(cert_field16(record, cert::kIssuerBits) / 8, static_cast<int>(cert::kModulusSize));
  const int ei = clamp_length(cert_field16(record, cert::kExponentLength), static_cast<int>(cert::kExponentSize));
  out_printf(out, "\n\n");
  print_hex_block(out, "Issuer ", 12, 22, &r[cert::kIssuerId], static_cast<int>(cert::kIssuerIdSize));
  out_printf(out, "\n");
  print_hex_block(out, "Modulus ", 12, 22, &r[cert::kModulus], ni);
  out_printf(out, "\n");
  print_hex_block(out, "Exponent ", 12, 22, &r[cert::kExponent], ei);
  out_printf(out, "\nLength...... %d bits", cert_field16(record, cert::kIssuerBits));
  char digest[2 * kSha256Size + 1];
  hex_encode_lower(digest, source.sha256.data(), static_cast<int>(kSha256Size));
  digest[2 * kSha256Size] = '\0';
  out_printf(out, "\nFile SHA-256 %s", digest);
}

// ask_expiration_date asks until the date is valid and accepted: kSuccess,
// or kCancelled on Escape.
ResultCode ask_expiration_date(Operator& op, CertificateRecord& record, const CaKeyRecord& ca_key_record) {
  const std::uint8_t ca_month = key_expiry(ca_key_record).month;
  const std::uint8_t ca_year = key_expiry(ca_key_record).year;
  std::uint8_t& month = record.bytes[cert::kExpiryMonth];
  std::uint8_t& year = record.bytes[cert::kExpiryYear];
  for (;;) {
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Certificate Expiration Date (MMYY - up to %02X/%02X)", ca_month, ca_year);
    char digits[5] = {};
    std::uint16_t options = FIELD_BRACKETED | FIELD_RAW | FIELD_DIGITS;
    if (month != 0 && year != 0) {
      bcd_month_digits({month, year}, digits);
    } else {
      options |= FIELD_START_EMPTY;
    }
    if (!op.field(prompt, 4, options, digits)) return ResultCode::kCancelled;
    const BcdMonth typed = bcd_month_from_digits(digits);
    month = typed.month;
    year = typed.year;
    // Typed digits are always decimal; a default taken from an input file
    // need not be, and such a date must not reach a certificate.
    if (!bcd_month_valid({month, year})) {
      op.notice("\n** invalid value!");
      continue;
    }
    // A certificate that has expired already is a typo far more often than a
    // wish; declined, the field comes back empty.
    if (expiry_in_past({month, year}) && !op.confirm("\nDate is in the past. Proceed (Y/N)?")) {
      if (op.ended()) return ResultCode::kCancelled;
      month = 0;
      year = 0;
      continue;
    }
    if (year < ca_year || (year == ca_year && month <= ca_month)) return ResultCode::kSuccess;
    if (op.confirm("\nDate exceeds CA Key expiration. Proceed (Y/N)?")) return ResultCode::kSuccess;
    if (op.ended()) return ResultCode::kCancelled;
    // Declined, the field comes back empty as after the past-date question:
    // offered again filled, new digits would bounce and Enter resubmit it.
    month = 0;
    year = 0;
  }
}

// issuer_key_fields names the issuer key a file gave: its issuer
// identifier, modulus length and the modulus's SHA-256.
void issuer_key_fields(JournalFields& entry, const CertificateRecord& record) {
  const int ni = clamp_length(cert_field16(record, cert::kIssuerBits) / 8, static_cast<int>(cert::kModulusSize));
  entry.hex("issuer", &record.bytes[cert::kIssuerId], cert::kIssuerIdSize);
  entry.number("issuer_bits", cert_field16(record, cert::kIssuerBits));
  entry.digest("issuer_modulus_sha256", sha256(&record.bytes[cert::kModulus], static_cast<std::size_t>(ni)));
}

// ask_and_issue is import_and_sign_issuer_key but for the journal entry,
// whose fields it fills as it learns them, and whose event it changes to
// kIssuerKeyRefusedEvent when the screening refuses the key, or the append's
// second look does.
Outcome ask_and_issue(Operator& op, JournalFields& entry, const char*& event) {
  Outcome outcome;
  CertificateRecord record;
  IssuerKeySource source;
  const ResultCode read = read_issuer_key_file(op, record, &source);
  if (source.name[0] != '\0') entry.text("file", source.name);
  if (source.read) entry.digest("file_sha256", source.sha256);
  if (read != ResultCode::kSuccess) return outcome.ending(read);
  issuer_key_fields(entry, record);
  // A key whose factors can be found is refused before anything is asked;
  // doubts are shown with the key and left to the operator's answer.
  KeyWarnings warnings;
  long screened_records = 0;
  if (const ResultCode rc = screen_issuer_key(op.screen(), record, warnings, &outcome.refusal, &screened_records);
      rc != ResultCode::kSuccess) {
    if (outcome.refusal != nullptr) {
      event = kIssuerKeyRefusedEvent;
      entry.text("reason", outcome.refusal);
    }
    return outcome.ending(rc);
  }
  const char* warning_lines[KeyWarnings::kMaxLines];
  for (int i = 0; i < warnings.count; ++i) warning_lines[i] = warnings.lines[i];
  entry.texts("warnings", warning_lines, warnings.count);

  const ResultCode serial_rc = lookup_certificate(op, record);
  // Found or free, the record now holds the serial number typed.
  if (serial_rc == ResultCode::kSuccess || serial_rc == ResultCode::kCertificateNotFound) {
    name_serial(outcome, record);
    entry.hex("serial", &record.bytes[cert::kSerial], cert::kSerialSize);
  }
  if (serial_rc == ResultCode::kSuccess) return outcome.ending(ResultCode::kSerialInUse);
  if (serial_rc != ResultCode::kCertificateNotFound) return outcome.ending(serial_rc);

  if (const ResultCode rc = ask_description(op, record); rc != ResultCode::kSuccess) return outcome.ending(rc);
  show_key_warnings(op.screen(), warnings);
  show_issuer_key(op.screen(), record, source);
  if (!op.confirm("\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? ")) return outcome.ending(ResultCode::kCancelled);

  op.heading("Create (sign) Issuer Public Key Certificate");
  CaKeyRecord ca_key_record;
  const ResultCode looked_up = lookup_ca_key(op, ca_key_record);
  if (lookup_read_index(looked_up)) {
    name_ca_key_index(outcome, ca_key_record.bytes[ca_key::kIndex]);
    entry.hex("index", &ca_key_record.bytes[ca_key::kIndex], 1);
  }
  if (looked_up != ResultCode::kSuccess) return outcome.ending(looked_up);
  if (key_bits(ca_key_record) < cert_field16(record, cert::kIssuerBits))
    return outcome.ending(ResultCode::kCaKeyTooShort);
  if (const ResultCode rc = ask_expiration_date(op, record, ca_key_record); rc != ResultCode::kSuccess)
    return outcome.ending(rc);
  char expiry[5];
  bcd_month_digits(certificate_expiry(record), expiry);
  entry.text("expiry", expiry);
  OperatorKeyQuestions questions(op);
  Outcome issued = issue_certificate(questions, record, ca_key_record, &entry, screened_records);
  // The append's second look refuses as the screening does.
  if (issued.refusal != nullptr) {
    event = kIssuerKeyRefusedEvent;
    entry.text("reason", issued.refusal);
  }
  return issued;
}

}  // namespace

Outcome import_and_sign_issuer_key(Operator& op) {
  op.heading("Import Issuer Public Key");
  JournalFields entry;
  const char* event = kSignCertificateEvent;
  Outcome outcome = ask_and_issue(op, entry, event);
  journal_outcome(event, outcome, entry, op.last_question());
  return outcome;
}
