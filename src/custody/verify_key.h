// Verification of a stored CA key: its custodians prove the record intact
// and their passphrases still good. cak.bin is only read.
#pragma once
#include "base/outcome.h"
#include "custody/key_questions.h"
#include "keystore/ca_key_record.h"

// verify_ca_key_record unlocks the key of a record found in cak.bin (every
// custodian, then the token PIN for a token-held key) and runs its self
// check: kSuccess when intact; kCancelled on Escape; kCaKeyInvalid when the
// seal does not match after decryption or a token-held key is out of reach
// or does not sign. The outcome names the index; the record's private
// exponent area is wiped on return.
Outcome verify_ca_key_record(KeyQuestions& q, CaKeyRecord& record);

