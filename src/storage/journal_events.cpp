// The catalogue's rows, as the code that writes each event fills its fields.
#include "storage/journal_events.h"

#include <cstring>

namespace {

using K = FieldKind;
using P = FieldPresence;

// record_field is one of the three fields that name a record.
constexpr EventField record_field(std::string_view name, K kind, P presence) { return {name, kind, presence, 0, true}; }

constexpr EventField kOpenedFields[] = {{"stores", K::kList, P::kAlways}};
constexpr EventField kTornLineFields[] = {
    {"torn_offset", K::kNumber, P::kAlways},
    {"torn_length", K::kNumber, P::kAlways},
    {"torn_sha256", K::kDigest, P::kAlways},
};
// record_field sets names_record on these three, so code that reads the row can tell the fields
// pointing at a stored record from the rest without comparing names.
constexpr EventField kRecordFoundFields[] = {
    record_field("store", K::kText, P::kAlways),
    record_field("offset", K::kNumber, P::kAlways),
    record_field("record_sha256", K::kDigest, P::kAlways),
};
// The menu's run names its token, a subcommand's run the command.
constexpr EventField kStartFields[] = {
    {"command", K::kText, P::kOptional},
    {"pkcs11_module", K::kText, P::kOptional},
    {"pkcs11_token", K::kText, P::kOptional},
    {"stores", K::kList, P::kAlways},
};
// journal_outcome adds question when the operator cancelled, so a complete entry may lack it and
// the row can only call it optional.
constexpr EventField kCountFields[] = {
    {"count", K::kNumber, P::kAlways},
    {"question", K::kText, P::kOptional},
};
constexpr EventField kCountAndFilesFields[] = {
    {"count", K::kNumber, P::kAlways},
    {"files", K::kList, P::kOptional},
    {"question", K::kText, P::kOptional},
};
// The last number of a kHex row counts bytes, not digits: index with 1 must be two digits long and
// capk_checksum with 20 must be forty.
constexpr EventField kCreateCaKeyFields[] = {
    {"index", K::kHex, P::kOnSuccess, 1},
    {"bits", K::kNumber, P::kOnSuccess},
    {"exponent", K::kNumber, P::kOnSuccess},
    {"expiry", K::kText, P::kOnSuccess},
    {"custodians", K::kNumber, P::kOnSuccess},
    {"held", K::kText, P::kOnSuccess},
    {"capk_checksum", K::kHex, P::kOnSuccess, 20},
    record_field("store", K::kText, P::kOnSuccess),
    record_field("offset", K::kNumber, P::kOnSuccess),
    record_field("record_sha256", K::kDigest, P::kOnSuccess),
    {"question", K::kText, P::kOptional},
};
constexpr EventField kVerifyCaKeyFields[] = {
    {"index", K::kHex, P::kOnSuccess, 1},
    {"question", K::kText, P::kOptional},
};
// The longest row, with 13 of the 16 places kMaxEventFields allows. The fields stand in the order
// they are written, which event_field_values relies on for speed but not for correctness.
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
    record_field("store", K::kText, P::kOnSuccess),
    record_field("offset", K::kNumber, P::kOnSuccess),
    record_field("record_sha256", K::kDigest, P::kOnSuccess),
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
    record_field("store", K::kText, P::kOnSuccess),
    record_field("offset", K::kNumber, P::kOnSuccess),
    record_field("record_sha256", K::kDigest, P::kOnSuccess),
    {"question", K::kText, P::kOptional},
};
constexpr EventField kPassphraseRejectedFields[] = {
    {"index", K::kHex, P::kAlways, 1},
    {"custodian", K::kNumber, P::kAlways},
};
constexpr EventField kPinRejectedFields[] = {{"index", K::kHex, P::kAlways, 1}};

// Names here must stay unique, since find_journal_event stops at the first match. The exit event
// has an empty span: its entries carry the common fields alone.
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
    {kListRevocationsEvent, kCountFields},
    {kReportExpiryEvent, kCountFields},
    {kListTokensEvent, kCountFields},
    {kPassphraseRejectedEvent, kPassphraseRejectedFields},
    {kPinRejectedEvent, kPinRejectedFields},
};

// Evaluated by the compiler through the static_assert below. event_field_values indexes arrays of
// kMaxEventFields by a row's field count without checking it, so a longer row has to stop the
// build.
constexpr bool rows_fit() {
  for (const JournalEvent& event : kEvents) {
    if (event.fields.size() > kMaxEventFields) return false;
  }
  return true;
}
static_assert(rows_fit(), "every row's fields fit EventFieldValues");

// hex_digits is true when the n characters at text are hexadecimal digits
// only, their letters from letter_a on ('A' for identifiers, 'a' for
// digests). The verifier checks several such fields of every entry, so
// eight characters are checked at once in a 64-bit word: a line holds
// printable ASCII only (parse_journal_line refuses anything else), so no
// byte's sum below carries into the next, and each byte's top bit says
// whether it passed.
bool hex_digits(const char* text, std::size_t n, char letter_a) {
  // Multiplying a small number by kOnes copies it into all eight bytes, so one addition adds it to
  // every character. Each character is judged in its own byte, so the machine's byte order does
  // not matter.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = 0x8080808080808080;
  const auto a = static_cast<std::uint64_t>(static_cast<unsigned char>(letter_a));
  std::uint64_t failed = 0;
  const auto check = [&](const char* eight) {
    std::uint64_t w = 0;
    // memcpy because text + i may have any alignment.
    std::memcpy(&w, eight, sizeof w);
    // The first sum sets a byte's top bit from '0' up, the second from one past '9' up; set in the
    // first and clear in the second means a digit. '0' gives 0x30 + 0x50 = 0x80, '9' gives 0x39 +
    // 0x46 = 0x7F, and ':' reaches 0x80 in the second sum and drops out.
    const std::uint64_t digit = (w + (0x80 - '0') * kOnes) & ~(w + (0x80 - '9' - 1) * kOnes);
    // The same test for the six letters from letter_a on. With 'A', 'F' gives 0x46 + 0x39 = 0x7F
    // and passes while 'G' gives 0x80 and fails; a lower-case 'f' is past the end too.
    const std::uint64_t letter = (w + (0x80 - a) * kOnes) & ~(w + (0x80 - a - 6) * kOnes);
    // Only top bits carry an answer, so the mask drops the rest. Failures gather in one word and
    // are looked at once at the end.
    failed |= ~(digit | letter) & kTops;
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) check(text + i);
  if (i < n) {
    // The characters left over are padded with '0', which passes, so only the real ones can fail:
    // a two-digit index is checked as its two digits and six zeros.
    char last[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
    std::memcpy(last, text + i, n - i);
    check(last);
  }
  // Also true when n is 0, so a caller that wants at least one digit must check that itself.
  return failed == 0;
}

}  // namespace

std::span<const JournalEvent> journal_events() { return kEvents; }

// The pointer leads into the constant table and stays good for the whole run.
const JournalEvent* find_journal_event(std::string_view name) {
  for (const JournalEvent& event : kEvents) {
    if (name == event.name) return &event;
  }
  return nullptr;
}

void event_field_values(const JournalEvent& event, const JournalLine& line, EventFieldValues& out) {
  const std::size_t count = event.fields.size();
  bool twice[kMaxEventFields] = {};
  for (std::size_t i = 0; i < count; ++i) out.values[i] = nullptr;
  std::size_t next = 0;  // where the row's order expects the next field
  // The leading common fields and the last member, prev, are not the event's own;
  // format_journal_entry puts the event's fields between them.
  for (int m = kJournalLeadingCommon; m < line.count - 1; ++m) {
    const JsonMember& member = line.members[m];
    std::size_t at = next;
    // A miss at the expected place searches the whole row, so skipped optional fields and any
    // other order still work. For count, files, question, an entry without files finds count at 0,
    // misses at 1 and finds question at 2. next may then equal count, hence the bound before the
    // comparison.
    if (at >= count || member.name != event.fields[at].name) {
      for (at = 0; at < count && member.name != event.fields[at].name; ++at) {
      }
      // A name the row does not have is passed over without a trace in out, and the expected place
      // stays where it was.
      if (at == count) continue;
    }
    // The repeat is remembered apart from the value, so a third occurrence cannot pass for a first
    // one. The values are cleared only after the walk.
    twice[at] = twice[at] || out.values[at] != nullptr;
    // out points into line rather than copying, so line must outlive it.
    out.values[at] = &member.value;
    next = at + 1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (twice[i]) out.values[i] = nullptr;
  }
}

bool field_has_kind(const EventField& field, const JsonValue& value) {
  // json_integer needs somewhere to put the number; only its verdict is used here.
  long long number = 0;
  switch (field.kind) {
    case FieldKind::kText: return value.kind == JsonKind::kString;
    case FieldKind::kNumber: return json_integer(value, number);
    case FieldKind::kHex:
      // The empty string is refused here because hex_digits would accept it. An even length means
      // whole bytes, and a hex_bytes of 3 asks for exactly six digits.
      return value.kind == JsonKind::kString && !value.text.empty() && value.text.size() % 2 == 0 &&
             (field.hex_bytes == 0 || value.text.size() == 2u * field.hex_bytes) &&
             hex_digits(value.text.data(), value.text.size(), 'A');
    case FieldKind::kDigest:
      // The digest's length as a constant lets all of it be checked at once.
      return value.kind == JsonKind::kString && value.text.size() == 2 * kSha256Size &&
             hex_digits(value.text.data(), 2 * kSha256Size, 'a');
    // The items of the list are not looked at.
    case FieldKind::kList: return value.kind == JsonKind::kArray;
  }
  return false;
}

// Anything short of a result object whose code is the integer 0 counts as no success, so
// kOnSuccess fields are not demanded of it.
bool entry_succeeded(const JournalLine& line) {
  const JsonValue* result = line.find("result");
  if (result == nullptr || result->kind != JsonKind::kObject) return false;
  JsonItems members(*result);
  JsonMember member;
  // Starts at -1 so that a result without a code is not taken for success.
  long long code = -1;
  while (members.next(member)) {
    // The walk goes on after a code is found, so the last one decides: 0 followed by 7 is no
    // success, and a code that is not an integer sets -1 again.
    if (member.name == "code" && !json_integer(member.value, code)) code = -1;
  }
  return code == 0;
}
