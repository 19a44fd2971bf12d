// The catalogue of the journal's events: every event the program writes,
// with the fields its entries carry besides the common ones. The writers
// take their event names from here and the verifier holds each entry to
// its event's row, so that the two cannot drift apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "storage/journal_reader.h"

// Entries the journal writes itself.
inline constexpr const char* kJournalOpenedEvent = "journal_opened";
inline constexpr const char* kJournalTornLineEvent = "journal_torn_line";
inline constexpr const char* kRecordFoundEvent = "record_found_without_entry";
inline constexpr const char* kJournalStartEvent = "start";
inline constexpr const char* kJournalExitEvent = "exit";
// The menu's operations.
inline constexpr const char* kListCaKeysEvent = "list_ca_keys";
inline constexpr const char* kCreateCaKeyEvent = "create_ca_key";
inline constexpr const char* kVerifyCaKeyEvent = "verify_ca_key";
inline constexpr const char* kExportCaPublicKeysEvent = "export_ca_public_keys";
inline constexpr const char* kListCertificatesEvent = "list_certificates";
inline constexpr const char* kSignCertificateEvent = "sign_certificate";
inline constexpr const char* kIssuerKeyRefusedEvent = "issuer_key_refused";
inline constexpr const char* kExportCertificateEvent = "export_certificate";
inline constexpr const char* kRevokeCertificateEvent = "revoke_certificate";
inline constexpr const char* kExportRevocationListEvent = "export_revocation_list";
// Listings that only a subcommand makes.
inline constexpr const char* kListRevocationsEvent = "list_revocations";
inline constexpr const char* kReportExpiryEvent = "report_expiry";
inline constexpr const char* kListTokensEvent = "list_tokens";
// Secrets refused on the way, never with anything of what was typed.
inline constexpr const char* kPassphraseRejectedEvent = "passphrase_rejected";
inline constexpr const char* kPinRejectedEvent = "pin_rejected";

// How a field's value is written.
enum class FieldKind : std::uint8_t {
  kText,    // a JSON string
  kNumber,  // an integer
  kHex,     // upper-case hexadecimal text (indexes, serial numbers, identifiers)
  kDigest,  // a SHA-256 as 64 lower-case hexadecimal digits
  kList,    // a JSON list
};

// When an entry must carry a field. Operations write what they have learnt
// when they end, so a failure or a cancellation may come before a field is
// known; a success has learnt all of them.
enum class FieldPresence : std::uint8_t {
  kAlways,
  kOnSuccess,  // whenever the entry's result is success
  kOptional,
};

// Names are string views, as the verifier compares them with a line's
// names for every entry.
struct EventField {
  std::string_view name;
  FieldKind kind;
  FieldPresence presence;
  std::uint8_t hex_bytes = 0;  // the bytes a kHex field holds; 0 any number of them
  bool names_record = false;   // store, offset or record_sha256: the record's own
};

// A row has at most this many fields.
inline constexpr std::size_t kMaxEventFields = 16;

struct JournalEvent {
  std::string_view name;
  std::span<const EventField> fields;
};

// journal_events is the catalogue, in no particular order.
std::span<const JournalEvent> journal_events();
// find_journal_event is the row of the event named name (as written in a
// line), or nullptr for an event the program never writes.
const JournalEvent* find_journal_event(std::string_view name);

// EventFieldValues are an entry's values of its event's fields, by their
// places in the row: nullptr for a field absent or named more than once.
struct EventFieldValues {
  const JsonValue* values[kMaxEventFields];
};

// event_field_values finds the row's fields among the own fields of an
// entry that read_journal_entry accepted, in one pass: the writers add
// them in the row's order, so each is mostly found at the first look.
void event_field_values(const JournalEvent& event, const JournalLine& line, EventFieldValues& out);
// field_has_kind is true when value, from a line parse_journal_line
// accepted, is written as a field of kind is.
bool field_has_kind(const EventField& field, const JsonValue& value);
// entry_succeeded is true when a parsed entry's result is success (code 0).
bool entry_succeeded(const JournalLine& line);
