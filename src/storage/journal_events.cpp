// The catalogue's rows, as the code that writes each event fills its fields.
#include "storage/journal_events.h"

#include "base/hex_text.h"

namespace {

using K = FieldKind;
using P = FieldPresence;

constexpr EventField kOpenedFields[] = {{"stores", K::kList, P::kAlways}};
constexpr EventField kTornLineFields[] = {
    {"torn_offset", K::kNumber, P::kAlways},
    {"torn_length", K::kNumber, P::kAlways},
    {"torn_sha256", K::kDigest, P::kAlways},
};
constexpr EventField kRecordFoundFields[] = {
    {"store", K::kText, P::kAlways},
    {"offset", K::kNumber, P::kAlways},
    {"record_sha256", K::kDigest, P::kAlways},
};
constexpr EventField kStartFields[] = {
    {"pkcs11_module", K::kText, P::kAlways},
    {"pkcs11_token", K::kText, P::kOptional},
    {"stores", K::kList, P::kAlways},
};
constexpr EventField kCountFields[] = {
    {"count", K::kNumber, P::kAlways},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kCountAndFilesFields[] = {
    {"count", K::kNumber, P::kAlways},
    {"files", K::kList, P::kOptional},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kCreateCaKeyFields[] = {
    {"index", K::kHex, P::kOnSuccess, 1},
    {"bits", K::kNumber, P::kOnSuccess},
    {"exponent", K::kNumber, P::kOnSuccess},
    {"expiry", K::kText, P::kOnSuccess},
    {"custodians", K::kNumber, P::kOnSuccess},
    {"held", K::kText, P::kOnSuccess},
    {"capk_checksum", K::kHex, P::kOnSuccess, 20},
    {"store", K::kText, P::kOnSuccess},
    {"offset", K::kNumber, P::kOnSuccess},
    {"record_sha256", K::kDigest, P::kOnSuccess},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kVerifyCaKeyFields[] = {
    {"index", K::kHex, P::kOnSuccess, 1},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kSignCertificateFields[] = {
    {"file", K::kText, P::kOnSuccess},
    {"file_sha256", K::kDigest, P::kOnSuccess},
    {"issuer", K::kHex, P::kOnSuccess, 4},
    {"issuer_bits", K::kNumber, P::kOnSuccess},
    {"issuer_modulus_sha256", K::kDigest, P::kOnSuccess},
    {"warnings", K::kList, P::kOnSuccess},
    {"serial", K::kHex, P::kOnSuccess, 3},
    {"index", K::kHex, P::kOnSuccess, 1},
    {"expiry", K::kText, P::kOnSuccess},
    {"store", K::kText, P::kOnSuccess},
    {"offset", K::kNumber, P::kOnSuccess},
    {"record_sha256", K::kDigest, P::kOnSuccess},
    {"question", K::kText, P::kOptional},
};
// A refusal is never a success: only its reason is sure to be there.
constexpr EventField kIssuerKeyRefusedFields[] = {
    {"file", K::kText, P::kOptional},
    {"file_sha256", K::kDigest, P::kOptional},
    {"issuer", K::kHex, P::kOptional, 4},
    {"issuer_bits", K::kNumber, P::kOptional},
    {"issuer_modulus_sha256", K::kDigest, P::kOptional},
    {"warnings", K::kList, P::kOptional},
    {"serial", K::kHex, P::kOptional, 3},
    {"index", K::kHex, P::kOptional, 1},
    {"expiry", K::kText, P::kOptional},
    {"reason", K::kText, P::kAlways},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kExportCertificateFields[] = {
    {"serial", K::kHex, P::kOnSuccess, 3},
    {"files", K::kList, P::kOnSuccess},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kRevokeCertificateFields[] = {
    {"serial", K::kHex, P::kOnSuccess, 3},
    {"index", K::kHex, P::kOnSuccess, 1},
    {"reason", K::kText, P::kOnSuccess},
    {"date", K::kText, P::kOnSuccess},
    {"store", K::kText, P::kOnSuccess},
    {"offset", K::kNumber, P::kOnSuccess},
    {"record_sha256", K::kDigest, P::kOnSuccess},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kPassphraseRejectedFields[] = {
    {"index", K::kHex, P::kAlways, 1},
    {"custodian", K::kNumber, P::kAlways},
};
constexpr EventField kPinRejectedFields[] = {{"index", K::kHex, P::kAlways, 1}};

constexpr JournalEvent kEvents[] = {
    {kJournalOpenedEvent, kOpenedFields},
    {kJournalTornLineEvent, kTornLineFields},
    {kRecordFoundEvent, kRecordFoundFields},
    {kJournalStartEvent, kStartFields},
    {kJournalExitEvent, {}},
    {kListCaKeysEvent, kCountFields},
    {kCreateCaKeyEvent, kCreateCaKeyFields},
    {kVerifyCaKeyEvent, kVerifyCaKeyFields},
    {kExportCaPublicKeysEvent, kCountAndFilesFields},
    {kListCertificatesEvent, kCountFields},
    {kSignCertificateEvent, kSignCertificateFields},
    {kIssuerKeyRefusedEvent, kIssuerKeyRefusedFields},
    {kExportCertificateEvent, kExportCertificateFields},
    {kRevokeCertificateEvent, kRevokeCertificateFields},
    {kExportRevocationListEvent, kCountAndFilesFields},
    {kPassphraseRejectedEvent, kPassphraseRejectedFields},
    {kPinRejectedEvent, kPinRejectedFields},
};

// upper_hex is true for a non-empty even run of upper-case hexadecimal digits.
bool upper_hex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (const char c : text) {
    if (!is_hex_digit(c) || (c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

}  // namespace

std::span<const JournalEvent> journal_events() { return kEvents; }

const JournalEvent* find_journal_event(std::string_view name) {
  for (const JournalEvent& event : kEvents) {
    if (name == event.name) return &event;
  }
  return nullptr;
}

bool field_has_kind(const EventField& field, const JsonValue& value) {
  long long number = 0;
  Sha256Digest digest{};
  switch (field.kind) {
    case FieldKind::kText: return value.kind == JsonKind::kString;
    case FieldKind::kNumber: return json_integer(value, number);
    case FieldKind::kHex:
      return value.kind == JsonKind::kString && upper_hex(value.text) &&
             (field.hex_bytes == 0 || value.text.size() == 2u * field.hex_bytes);
    case FieldKind::kDigest: return json_digest(value, digest);
    case FieldKind::kList: return value.kind == JsonKind::kArray;
  }
  return false;
}

bool entry_succeeded(const JournalLine& line) {
  const JsonValue* result = line.find("result");
  if (result == nullptr || result->kind != JsonKind::kObject) return false;
  JsonItems members(*result);
  JsonMember member;
  long long code = -1;
  while (members.next(member)) {
    if (member.name == "code" && !json_integer(member.value, code)) code = -1;
  }
  return code == 0;
}
