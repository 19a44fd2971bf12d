// Creation of a CA key pair from parameters already gathered: the record is
// completed, sealed, encrypted and then appended whole, or cak.bin is left
// exactly as it was.
#include "custody/create_key.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/calendar.h"
#include "crypto/sha256.h"
#include "custody/ca_key_outcome.h"
#include "keystore/ca_key_store.h"
#include "storage/signals.h"

bool valid_bits(long bits) { return bits >= ca_key::kMinBits && bits <= ca_key::kMaxBits && bits % 8 == 0; }

bool valid_exponent(long e) { return e > 1 && (e == 2 || e % 2 == 1); }

bool valid_custodians(long n) { return n >= 1 && n <= ca_key::kMaxCustodians; }

bool valid_parameters(const CaKeyParameters& p) {
  return valid_bits(p.bits) && bcd_month_valid({p.expiry_month, p.expiry_year}) &&
         valid_exponent(static_cast<long>(p.exponent)) && valid_custodians(p.custodians);
}

Outcome create_ca_key_pair(const CaKeyParameters& parameters, CustodyKey& custody_key, CaKeyMaker& maker,
                           JournalFields* entry) {
  Outcome outcome;
  name_ca_key_index(outcome, parameters.index);
  if (entry != nullptr) {
    entry->number("bits", parameters.bits);
    entry->number("exponent", parameters.exponent);
    char expiry[5];
    bcd_month_digits({parameters.expiry_month, parameters.expiry_year}, expiry);
    entry->text("expiry", expiry);
    entry->number("custodians", parameters.custodians);
  }
  if (!valid_parameters(parameters)) {
    custody_key.wipe();
    outcome.result = ResultCode::kCaKeyInvalid;
    return outcome;
  }
  CaKeyRecord record;
  // The clear private exponent sits here between generation and protection.
  PrivateAreaWipe private_area(record);
  record.bytes[ca_key::kIndex] = parameters.index;
  set_key_bits(record, static_cast<std::int16_t>(parameters.bits));
  set_public_exponent(record, parameters.exponent);
  record.bytes[ca_key::kCustodians] = static_cast<std::uint8_t>(parameters.custodians);
  record.bytes[ca_key::kExpiryMonth] = parameters.expiry_month;
  record.bytes[ca_key::kExpiryYear] = parameters.expiry_year;
  std::copy(parameters.check_values.begin(), parameters.check_values.end(),
            record.bytes.begin() + static_cast<std::ptrdiff_t>(ca_key::kCheckValues));

  // From the token's generation to the end of the append no stop is taken:
  // a pair in the token without its record would be an orphan.
  std::optional<SignalsHeld> held;
  if (maker.holder() == KeyHolder::kToken) held.emplace();
  if (const CryptoResult made = maker.make(record, custody_key); !made.ok()) {
    outcome.result = made.code;
    outcome.library_code = made.library_code;
    return outcome;
  }
  capk_checksum(record, &record.bytes[ca_key::kChecksum]);
  if (entry != nullptr) {
    entry->text("held", token_held(record) ? "token" : "file");
    entry->hex("capk_checksum", &record.bytes[ca_key::kChecksum], kSha1Size);
  }
  if (const ResultCode rc = protect_ca_key_record(record, custody_key); rc != ResultCode::kSuccess) {
    maker.discard();
    outcome.result = rc;
    return outcome;
  }
  JournalNote note{kCreateCaKeyEvent, entry};
  outcome.result = append_ca_key(record, entry != nullptr ? &note : nullptr);
  if (outcome.result != ResultCode::kSuccess) {
    maker.discard();
    return outcome;
  }
  outcome.journaled = entry != nullptr && journal_kept();
  outcome.has_record = true;
  outcome.record_sha256 = sha256(record.bytes.data(), record.bytes.size());
  return outcome;
}
