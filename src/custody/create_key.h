// Creation of a CA key pair from the parameters its dialogue gathered: the
// work that makes the pair, seals and protects its record and appends it to
// cak.bin.
#pragma once
#include <cstdint>

#include "base/outcome.h"
#include "custody/ca_key_handle.h"
#include "custody/custodians.h"
#include "storage/journal.h"

// What a new CA key is made from, as the dialogue gathers it.
struct CaKeyParameters {
  std::uint8_t index = 0;
  int bits = 0;                   // 512 to 1984, a multiple of 8
  std::uint8_t expiry_month = 0;  // two decimal digits in the two nibbles, 0x01 to 0x12
  std::uint8_t expiry_year = 0;
  std::uint32_t exponent = 0;  // odd, or 2 (which the generator refuses)
  int custodians = 0;          // 1 to 5
  CheckValues check_values{};  // as enrol_custodians left them
};

// The limits of a new key's parameters: a length in bits from 512 to 1984 in
// steps of 8; an odd public exponent above 1, or 2, which the generator
// refuses with its own number (an even one of 4 or more admits no key pair
// at all); one to five custodians.
bool valid_bits(long bits);
bool valid_exponent(long e);
bool valid_custodians(long n);
// valid_parameters holds the parameters to those limits and the expiry to a month.
bool valid_parameters(const CaKeyParameters& p);

// create_ca_key_pair makes the pair with maker (already prepared for the
// index), lays out the record, seals it and encrypts its private exponent
// area under the custody key (which is wiped), and appends it. kSuccess;
// kKeyGenerationFailed with the generator's number; kWriteFailed (a token
// failure, or the append); kIndexInUse or kCaStoreDamaged from the append;
// kCaKeyInvalid for parameters outside the ranges above, before anything is
// made. The outcome names the index, and on kSuccess the SHA-256 of the
// image appended. cak.bin is unchanged unless kSuccess, and a pair made in
// the token is discarded again when its record cannot be stored.
// With an entry, the key's parameters, holder and CAPK checksum are added to
// it and it is written as the journal's entry with the record.
Outcome create_ca_key_pair(const CaKeyParameters& parameters, CustodyKey& custody_key, CaKeyMaker& maker,
                           JournalFields* entry = nullptr);

