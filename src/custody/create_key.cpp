// Menu option 2: creation of a CA key pair. The whole dialogue comes before
// the key generation; the record is completed, sealed, encrypted and then
// appended whole, or cak.bin is left exactly as it was.
#include "custody/create_key.h"

#include <cstdio>
#include <cstdlib>

#include "console/field_input.h"
#include "base/hex_text.h"
#include "console/terminal.h"
#include "crypto/rsa_keygen.h"
#include "crypto/stack_wipe.h"
#include "custody/custodians.h"
#include "custody/token_key.h"
#include "keystore/ca_key_store.h"

namespace {

constexpr int kMinBits = 512;
constexpr int kMaxBits = 1984;

// decimal_value reads a digits-only field; the empty text is 0.
long decimal_value(const char* text) { return std::strtol(text, nullptr, 10); }

void invalid_value() { con_printf("\n** invalid value!"); }

bool valid_bits(long bits) { return bits >= kMinBits && bits <= kMaxBits && bits % 8 == 0; }

// An even exponent of 4 or more admits no key pair at all, so it is refused
// here; 2 goes on to the generator, which answers it with -1024.
bool valid_exponent(long e) { return e > 1 && (e == 2 || e % 2 == 1); }

bool valid_custodians(long n) { return n >= 1 && n <= ca_key::kMaxCustodians; }

}  // namespace

Outcome create_ca_key() {
  print_heading("Create a new Certification Authority key pair");

  CaKeyRecord record;
  // The clear private exponent sits here between generation and protection.
  PrivateAreaWipe private_area(record);
  ResultCode rc = lookup_ca_key(record);
  if (rc == ResultCode::kSuccess) return ResultCode::kIndexInUse;
  if (rc != ResultCode::kKeyNotFound) return rc;

  char prompt[48];
  char text[8];
  std::snprintf(prompt, sizeof prompt, "Key length, in bits (512 -> %d)", kMaxBits);
  for (;;) {
    if (input_field(prompt, 5, FIELD_START_EMPTY | FIELD_DIGITS, text) == 0) return ResultCode::kCancelled;
    const long bits = decimal_value(text);
    if (valid_bits(bits)) {
      set_key_bits(record, static_cast<std::int16_t>(bits));
      break;
    }
    invalid_value();
  }

  for (;;) {
    if (input_field("Expiration date (MMYY)", 5, FIELD_BRACKETED | FIELD_START_EMPTY | FIELD_DIGITS, text) == 0)
      return ResultCode::kCancelled;
    std::uint8_t date[2];
    hex_decode(date, text, 2);  // "1215" gives 12 15: two decimal digits a byte
    if (date[0] >= 0x01 && date[0] <= 0x12) {
      record.bytes[ca_key::kExpiryMonth] = date[0];
      record.bytes[ca_key::kExpiryYear] = date[1];
      break;
    }
    invalid_value();
  }

  for (;;) {
    if (input_field("Public Exponent (usually 3 or 65537)", 7, FIELD_START_EMPTY | FIELD_DIGITS, text) == 0)
      return ResultCode::kCancelled;
    const long e = decimal_value(text);
    if (valid_exponent(e)) {
      set_public_exponent(record, static_cast<std::uint32_t>(e));
      break;
    }
    invalid_value();
  }

  std::snprintf(prompt, sizeof prompt, "Number of custodians (1 -> %d)", ca_key::kMaxCustodians);
  for (;;) {
    if (input_field(prompt, 2, FIELD_START_EMPTY | FIELD_DIGITS, text) == 0) return ResultCode::kCancelled;
    const long n = decimal_value(text);
    if (valid_custodians(n)) {
      record.bytes[ca_key::kCustodians] = static_cast<std::uint8_t>(n);
      break;
    }
    invalid_value();
  }

  CustodyKey custody_key;
  rc = collect_custodians(record, CustodyMode::kEnrol, custody_key);
  if (rc != ResultCode::kSuccess) return rc;
  // With a token the key pair is made there; its PIN is asked here, so that
  // nothing is asked once the generation has begun.
  const bool in_token = token_configured();
  TokenKeyCreation token;
  if (in_token) {
    rc = reserve_token_key(record, token);
    if (rc != ResultCode::kSuccess) return rc;
  }

  char question[80];
  std::snprintf(question, sizeof question, "\n\nWARNING: CA KEY #%02X WILL BE CREATED.\nPROCEED (Y/N)? ",
                record.bytes[ca_key::kIndex]);
  // Only a Y goes on: at the end of input the answer is Escape.
  if (ask_choice(question, "YN") != 'Y') return ResultCode::kCancelled;

  con_printf("\n\nPlease, wait...");
  if (in_token) {
    rc = generate_token_key(record, token);
    if (rc != ResultCode::kSuccess) return rc;
    capk_checksum(record, &record.bytes[ca_key::kChecksum]);
    protect_ca_key_record(record, custody_key);
    rc = append_ca_key(record);
    // A key that no record names must not stay in the token.
    if (rc != ResultCode::kSuccess) discard_token_key(token);
    return rc;
  }
  const CryptoResult generated = generate_rsa_key_pair(key_bits(record), public_exponent(record),
                                                       &record.bytes[ca_key::kModulus], &record.bytes[ca_key::kPrivate]);
  // The generator's frames below this one held p, q and d.
  wipe_stack();
  if (!generated.ok()) {
    Outcome failed(generated.code);
    failed.library_code = generated.library_code;
    return failed;
  }
  capk_checksum(record, &record.bytes[ca_key::kChecksum]);
  protect_ca_key_record(record, custody_key);
  return append_ca_key(record);
}
