// Verification of a stored CA key: the custodians of one CA key prove its
// record intact and their passphrases still good, without any RSA operation
// for a file-held key; a token-held key also signs a test block.
#include "custody/verify_key.h"

#include "custody/ca_key_handle.h"
#include "custody/ca_key_outcome.h"

Outcome verify_ca_key_record(KeyQuestions& q, CaKeyRecord& record) {
  Outcome outcome;
  name_ca_key_index(outcome, record.bytes[ca_key::kIndex]);
  CaKeyHandle key(record, q);
  outcome.result = key.unlock();
  if (outcome.result == ResultCode::kSuccess) outcome.result = key.self_check();
  return outcome;
}

