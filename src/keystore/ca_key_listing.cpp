// Placeholder until this operation lands: the menu answers 3.
#include "keystore/ca_key_listing.h"

ResultCode list_ca_keys() { return RC_INVALID_OPTION; }
ResultCode export_ca_public_keys() { return RC_INVALID_OPTION; }
