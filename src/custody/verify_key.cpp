// Menu option 3: the custodians of one CA key prove its record intact and
// their passphrases still good, without any RSA operation for a file-held
// key; a token-held key also signs a test block. cak.bin is only read.
#include "custody/verify_key.h"

#include "console/terminal.h"
#include "crypto/stack_wipe.h"
#include "custody/custodians.h"
#include "custody/token_key.h"
#include "keystore/ca_key_store.h"

Outcome verify_ca_key() {
  print_heading("Verify a Certification Authority key integrity");

  CaKeyRecord record;
  // The decrypted private exponent serves the seal check only.
  PrivateAreaWipe private_area(record);
  ResultCode rc = lookup_ca_key(record);
  if (rc != ResultCode::kSuccess) return rc;
  CustodyKey custody_key;
  rc = collect_custodians(record, CustodyMode::kVerify, custody_key);
  if (rc != ResultCode::kSuccess) return rc;
  rc = unlock_ca_key_record(record, custody_key);
  // The decryption's frames below this one held the clear private exponent.
  wipe_stack();
  if (rc != ResultCode::kSuccess || !token_held(record)) return rc;
  TokenKey token;
  rc = open_token_key(record, token);
  if (rc != ResultCode::kSuccess) return rc;
  return token_key_works(token, record);
}
