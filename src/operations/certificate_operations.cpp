// The operations on certificates and revocations: the serial number asked
// before any lock is taken, the register on the operator's screen, and the
// exports' dialogues.
#include "operations/certificate_operations.h"

#include <cstdio>

#include "base/hex_text.h"
#include "base/installation.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_listing.h"
#include "certstore/certificate_store.h"
#include "certstore/revocation_list.h"
#include "certstore/revocation_store.h"
#include "operations/export_fault.h"
#include "storage/file_names.h"

// The serial number is kept as raw bytes but typed as hex, two digits a byte. The digits buffer
// has no room for a terminator, so its length is always passed along with it.
ResultCode ask_certificate_serial(Operator& op, const CertificateRecord& record,
                                  std::uint8_t serial[cert::kSerialSize]) {
  char digits[2 * cert::kSerialSize] = {};
  const std::uint8_t* current = &record.bytes[cert::kSerial];
  std::uint16_t options = FIELD_BRACKETED | FIELD_RAW | FIELD_HEX_UPPER | FIELD_HEX;
  // Three zero bytes mean that the record has no serial number yet; 00 00 01 is a real one and is
  // offered as 000001.
  if (current[0] == 0 && current[1] == 0 && current[2] == 0) {
    options |= FIELD_START_EMPTY;
  } else {
    hex_encode(digits, current, cert::kSerialSize);
  }
  // On Escape serial is left unwritten, so a caller must test the result before using it.
  if (!op.field("Certificate Serial Number (hex)", sizeof digits, options, digits)) return ResultCode::kCancelled;
  hex_decode(serial, digits, cert::kSerialSize);
  return ResultCode::kSuccess;
}

ResultCode lookup_certificate(Operator& op, CertificateRecord& record) {
  std::uint8_t wanted[cert::kSerialSize];
  // The typed number goes to a buffer of its own, not into the record, which therefore stays as it
  // was on Escape.
  if (const ResultCode asked = ask_certificate_serial(op, record, wanted); asked != ResultCode::kSuccess) return asked;
  return find_certificate(wanted, record);
}

Outcome list_certificates(Operator& op) { return list_certificates_to(op.screen(), &op); }

Outcome export_certificate(Operator& op) {
  op.heading("Export Issuer Public Key Certificate");

  // A zeroed record: the serial number prompt starts empty.
  CertificateRecord record{};
  std::uint8_t serial[cert::kSerialSize];
  if (const ResultCode asked = ask_certificate_serial(op, record, serial); asked != ResultCode::kSuccess) return asked;
  // From here on the serial number is known, so every early return carries it through
  // serial_outcome.
  if (const ResultCode found = find_certificate(serial, record); found != ResultCode::kSuccess)
    return serial_outcome(found, serial);
  // A revoked certificate may still be wanted (an issuer's archive), but
  // never handed on by mistake.
  RevocationRecord revocation;
  // A store that cannot be read ends the export: an unknown state must not pass for "not revoked".
  switch (find_revocation(serial, revocation)) {
    case RevocationLookup::kNotRevoked: break;
    case RevocationLookup::kRevoked:
      if (!op.confirm("\nCertificate revoked. Export anyway (Y/N)?"))
        return serial_outcome(ResultCode::kCancelled, serial);
      break;
    case RevocationLookup::kDamaged: return serial_outcome(ResultCode::kRevocationStoreDamaged, serial);
  }

  char base_name[kFileNameField];
  // Serial number 00 1A 2B offers "exp001A2B". The same buffer then takes the operator's answer.
  std::snprintf(base_name, sizeof base_name, "exp%02X%02X%02X", serial[0], serial[1], serial[2]);
  if (!op.field("Enter file name (with path and NO extension)", kFileNameField, 0, base_name))
    return serial_outcome(ResultCode::kCancelled, serial);
  const Outcome written = write_certificate_files(base_name, installation_rid().data(), record);
  // Four more characters hold the extension after the longest base name the field can return.
  char txt_name[kFileNameField + 4];
  char xml_name[kFileNameField + 4];
  std::snprintf(txt_name, sizeof txt_name, "%s.TXT", base_name);
  std::snprintf(xml_name, sizeof xml_name, "%s.XML", base_name);
  // Any result but kFileExists or kWriteFailed makes both calls return false without a word. The
  // XML name is tried only when nothing could be told about the TXT one.
  if (!name_export_fault(op, written, txt_name)) name_export_fault(op, written, xml_name);
  return written;
}

Outcome export_certificate_unless_revoked(const std::uint8_t serial[cert::kSerialSize], const char* base_name,
                                          bool even_revoked, RevocationRecord& revocation) {
  // With even_revoked, revocation is left as the caller passed it.
  if (!even_revoked) {
    switch (find_revocation(serial, revocation)) {
      case RevocationLookup::kNotRevoked: break;
      case RevocationLookup::kRevoked: return serial_outcome(ResultCode::kCertificateRevoked, serial);
      case RevocationLookup::kDamaged: return serial_outcome(ResultCode::kRevocationStoreDamaged, serial);
    }
  }
  return export_certificate_to(serial, base_name);
}

Outcome export_revocation_list(Operator& op) {
  op.heading("Export the revocation list to a text file");
  char name[kFileNameField];
  // The name buffer has no initial value, hence the empty start.
  if (!op.field("Enter file name (with path and extension)", kFileNameField, FIELD_START_EMPTY, name)) {
    return ResultCode::kCancelled;
  }
  const Outcome exported = export_revocation_list_to(name);
  // The line on the screen is extra: whether or not a fault was named, the export's own outcome is
  // returned.
  name_export_fault(op, exported, name);
  return exported;
}
