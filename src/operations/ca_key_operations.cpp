// The operations on CA keys: the CAPK index asked before any lock is taken,
// the listing and export on the operator's screen, the creation's whole
// dialogue before the generation, and the verification.
#include "operations/ca_key_operations.h"

#include <cstdio>
#include <cstdlib>

#include "base/calendar.h"
#include "base/hex_text.h"
#include "custody/ca_key_outcome.h"
#include "custody/create_key.h"
#include "custody/verify_key.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "operations/custody_dialogue.h"
#include "operations/export_fault.h"
#include "storage/file_names.h"

ResultCode lookup_ca_key(Operator& op, CaKeyRecord& record) {
  char typed[2];
  if (!op.field("CAPK Index (00-FF)", 2, FIELD_BRACKETED | FIELD_START_EMPTY | FIELD_RAW | FIELD_HEX_UPPER | FIELD_HEX,
                typed))
    return ResultCode::kCancelled;
  std::uint8_t index = 0;
  hex_decode(&index, typed, 1);
  return find_ca_key(index, record);
}

// The pause's erased "(press any key)" stands in for the line end.
Outcome list_ca_keys(Operator& op) { return list_ca_keys_to(op.screen(), &op); }

Outcome export_ca_public_keys(Operator& op) {
  op.heading("Export all CA Public Keys to a text file");
  char name[kFileNameField];
  if (!op.field("Enter file name (with path and extension)", kFileNameField, FIELD_START_EMPTY, name)) {
    return ResultCode::kCancelled;
  }
  const Outcome exported = export_ca_public_keys_to(name, &op.screen());
  name_export_fault(op, exported, name);
  return exported;
}

namespace {

// The answers of accept_ functions: taken, refused as invalid, or to be
// asked again without a word (the operator declined a doubtful value).
enum class Accepted { kYes, kInvalid, kAskAgain };

// decimal_value reads a digits-only field; the empty text is 0.
long decimal_value(const char* text) { return std::strtol(text, nullptr, 10); }

// Each accept_ function takes a field's text into the parameters when it is
// valid, and tells whether it was.
using Accept = Accepted (*)(Operator& op, const char* text, CaKeyParameters& p);

Accepted accept_bits(Operator&, const char* text, CaKeyParameters& p) {
  const long bits = decimal_value(text);
  if (!valid_bits(bits)) return Accepted::kInvalid;
  p.bits = static_cast<int>(bits);
  return Accepted::kYes;
}

Accepted accept_date(Operator& op, const char* text, CaKeyParameters& p) {
  const BcdMonth date = bcd_month_from_digits(text);
  if (!bcd_month_valid(date)) return Accepted::kInvalid;
  // A key that has expired already is a typo far more often than a wish.
  if (expiry_in_past(date) && !op.confirm("\nDate is in the past. Proceed (Y/N)?")) {
    return Accepted::kAskAgain;
  }
  p.expiry_month = date.month;
  p.expiry_year = date.year;
  return Accepted::kYes;
}

Accepted accept_exponent(Operator&, const char* text, CaKeyParameters& p) {
  const long e = decimal_value(text);
  if (!valid_exponent(e)) return Accepted::kInvalid;
  p.exponent = static_cast<std::uint32_t>(e);
  return Accepted::kYes;
}

Accepted accept_custodians(Operator&, const char* text, CaKeyParameters& p) {
  const long n = decimal_value(text);
  if (!valid_custodians(n)) return Accepted::kInvalid;
  p.custodians = static_cast<int>(n);
  return Accepted::kYes;
}

// ask_until_valid offers one field until its text is accepted: kSuccess, or
// kCancelled on Escape.
ResultCode ask_until_valid(Operator& op, const char* prompt, int length, std::uint16_t options, Accept accept,
                           CaKeyParameters& p) {
  char text[8];
  for (;;) {
    if (!op.field(prompt, length, options, text)) return ResultCode::kCancelled;
    // Escape at a question inside accept is the end of input: it answers nothing.
    if (op.ended()) return ResultCode::kCancelled;
    const Accepted accepted = accept(op, text, p);
    if (accepted == Accepted::kYes) return ResultCode::kSuccess;
    if (accepted == Accepted::kInvalid) op.notice("\n** invalid value!");
  }
}

// ask_parameters asks the key length, expiration date, public exponent and
// number of custodians, in this order, each until it is valid.
ResultCode ask_parameters(Operator& op, CaKeyParameters& p) {
  char bits_prompt[48];
  std::snprintf(bits_prompt, sizeof bits_prompt, "Key length, in bits (512 -> %d)", ca_key::kMaxBits);
  char custodians_prompt[48];
  std::snprintf(custodians_prompt, sizeof custodians_prompt, "Number of custodians (1 -> %d)", ca_key::kMaxCustodians);
  constexpr std::uint16_t kNumber = FIELD_START_EMPTY | FIELD_DIGITS;
  struct Field {
    const char* prompt;
    int length;
    std::uint16_t options;
    Accept accept;
  };
  const Field fields[] = {
      {bits_prompt, 5, kNumber, accept_bits},
      {"Expiration date (MMYY)", 5, FIELD_BRACKETED | kNumber, accept_date},
      {"Public Exponent (usually 3 or 65537)", 7, kNumber, accept_exponent},
      {custodians_prompt, 2, kNumber, accept_custodians},
  };
  for (const Field& f : fields) {
    if (const ResultCode rc = ask_until_valid(op, f.prompt, f.length, f.options, f.accept, p);
        rc != ResultCode::kSuccess)
      return rc;
  }
  return ResultCode::kSuccess;
}

// show_recap repeats every choice before the operator confirms them.
void show_recap(Operator& op, const CaKeyParameters& p, const CaKeyMaker& maker) {
  op.notice("\n\nNew CA key:");
  op.notice("\n  CAPK index      : %02X", p.index);
  op.notice("\n  Key length      : %d bits", p.bits);
  op.notice("\n  Expiration date : %02X/%02X", p.expiry_month, p.expiry_year);
  op.notice("\n  Public exponent : %u", static_cast<unsigned>(p.exponent));
  op.notice("\n  Custodians      : %d", p.custodians);
  if (maker.holder() == KeyHolder::kToken) {
    op.notice("\n  Held in         : PKCS#11 token \"%s\", serial number %s", token_label(), token_serial());
  } else {
    op.notice("\n  Held in         : cak.bin");
  }
}

// ask_and_create is create_ca_key but for the journal entry, whose fields it
// fills as it learns them.
Outcome ask_and_create(Operator& op, JournalFields& entry) {
  Outcome outcome;

  CaKeyRecord found;
  const ResultCode looked_up = lookup_ca_key(op, found);
  if (lookup_read_index(looked_up)) {
    name_ca_key_index(outcome, found.bytes[ca_key::kIndex]);
    entry.hex("index", &found.bytes[ca_key::kIndex], 1);
  }
  // Found means taken; anything else but "not found" is passed on.
  if (looked_up == ResultCode::kSuccess) return outcome.ending(ResultCode::kIndexInUse);
  if (looked_up != ResultCode::kKeyNotFound) return outcome.ending(looked_up);

  // Objects in the token that no record names are dealt with before anyone
  // types a passphrase for a creation that could not go on.
  OperatorKeyQuestions questions(op);
  CaKeyMaker maker(questions);
  if (const ResultCode rc = maker.clear_orphans(found.bytes[ca_key::kIndex]); rc != ResultCode::kSuccess)
    return outcome.ending(rc);
  CaKeyParameters parameters;
  parameters.index = found.bytes[ca_key::kIndex];
  if (const ResultCode rc = ask_parameters(op, parameters); rc != ResultCode::kSuccess) return outcome.ending(rc);
  CustodyKey custody_key;
  if (const ResultCode rc = enrol_custodians(op, parameters.custodians, parameters.check_values, custody_key);
      rc != ResultCode::kSuccess) {
    return outcome.ending(rc);
  }
  // A token asks for its PIN here, so that nothing is asked once the
  // generation has begun.
  if (const ResultCode rc = maker.prepare(parameters.index); rc != ResultCode::kSuccess) return outcome.ending(rc);

  show_recap(op, parameters, maker);
  char question[80];
  std::snprintf(question, sizeof question, "\n\nWARNING: CA KEY #%02X WILL BE CREATED.\nPROCEED (Y/N)? ",
                parameters.index);
  // Only a Y goes on: at the end of input the answer is Escape.
  if (!op.confirm(question)) return outcome.ending(ResultCode::kCancelled);

  op.show_wait();
  return create_ca_key_pair(parameters, custody_key, maker, &entry);
}

}  // namespace

Outcome create_ca_key(Operator& op) {
  op.heading("Create a new Certification Authority key pair");
  JournalFields entry;
  Outcome outcome = ask_and_create(op, entry);
  journal_outcome(kCreateCaKeyEvent, outcome, entry, op.last_question());
  return outcome;
}

Outcome verify_ca_key(Operator& op) {
  op.heading("Verify a Certification Authority key integrity");
  CaKeyRecord record;
  const ResultCode looked_up = lookup_ca_key(op, record);
  if (looked_up == ResultCode::kSuccess) {
    OperatorKeyQuestions questions(op);
    return verify_ca_key_record(questions, record);
  }
  Outcome outcome(looked_up);
  if (lookup_read_index(looked_up)) name_ca_key_index(outcome, record.bytes[ca_key::kIndex]);
  return outcome;
}
