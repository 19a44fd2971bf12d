// Placeholder until this operation lands: the menu answers 3.
#include "custody/verify_key.h"

ResultCode verify_ca_key() { return RC_INVALID_OPTION; }
