// The operations on CA keys as the menu runs them: each asks the operator
// what it needs through the seam, then does the work of the layers below.
#pragma once
#include "base/operator.h"
#include "base/outcome.h"
#include "base/result_code.h"
#include "keystore/ca_key_record.h"

// lookup_ca_key asks for the CAPK index, then finds it with find_ca_key (the
// prompt comes first: no lock is held while the operator types); kCancelled
// on Escape, with the record untouched.
ResultCode lookup_ca_key(Operator& op, CaKeyRecord& record);

// list_ca_keys is the listing on the operator's screen, pausing between pages.
Outcome list_ca_keys(Operator& op);

// export_ca_public_keys asks for the file's name (kCancelled on Escape) and
// exports to it with the progress lines on the operator's screen.
Outcome export_ca_public_keys(Operator& op);

// create_ca_key asks for a free CAPK index and the parameters, enrols the
// custodians, prepares the maker (the token PIN, where a token makes the
// key), asks for confirmation and then creates the pair. Nothing is asked
// once "Please, wait..." is shown. Results of create_ca_key_pair, and
// kCancelled, kIndexInUse, kCaStoreDamaged and kCaKeyInvalid from the lookup.
// Whatever the result, the journal gets the create_ca_key entry (a journal
// that cannot be written makes it kWriteFailed, with nothing appended).
Outcome create_ca_key(Operator& op);

// verify_ca_key asks for the CAPK index and verifies that key: the results
// of verify_ca_key_record, and kCancelled, kKeyNotFound, kCaStoreDamaged or
// kCaKeyInvalid (wrong CAPK checksum) from the lookup, before any custodian
// is asked.
Outcome verify_ca_key(Operator& op);
