// Menu option 3: the custodians of one CA key prove its record intact and
// their passphrases still good, without any RSA operation; cak.bin is only read.
#include "custody/verify_key.h"

#include <mbedtls/platform_util.h>

#include "console/terminal.h"
#include "crypto/secret.h"
#include "custody/custodians.h"
#include "keystore/ca_key_store.h"

ResultCode verify_ca_key() {
  con_printf("\n\n\n-------------------------------------------------");
  con_printf("\nVerify a Certification Authority key integrity");
  con_printf("\n-------------------------------------------------\n");

  CaKeyRecord record;
  ResultCode rc = lookup_ca_key(record);
  if (rc != RC_SUCCESS) return rc;
  Secret<kCustodyKeySize> custody_key;
  rc = collect_custodians(record, CustodyMode::kVerify, custody_key.data());
  if (rc != RC_SUCCESS) return rc;
  rc = unlock_ca_key_record(record, custody_key.data());
  // The decrypted private exponent has served its one purpose: the seal check.
  mbedtls_platform_zeroize(&record.bytes[ca_key::kPrivate], ca_key::kPrivateSize);
  return rc;
}
