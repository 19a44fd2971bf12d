// Creation of a CA key pair: the dialogue that gathers the new key's
// parameters and enrols its custodians, and the work that makes the pair,
// seals and protects its record and appends it to cak.bin.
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

// create_ca_key asks for a free CAPK index and the parameters, enrols the
// custodians, prepares the maker (the token PIN, where a token makes the
// key), asks for confirmation and then creates the pair. Nothing is asked
// once "Please, wait..." is shown. Results of create_ca_key_pair, and
// kCancelled, kIndexInUse, kCaStoreDamaged and kCaKeyInvalid from the lookup.
// Whatever the result, the journal gets the create_ca_key entry (a journal
// that cannot be written makes it kWriteFailed, with nothing appended).
Outcome create_ca_key(Operator& op);
