// Placeholder until this operation lands: the menu answers 3.
#include "custody/create_key.h"

ResultCode create_ca_key() { return RC_INVALID_OPTION; }
