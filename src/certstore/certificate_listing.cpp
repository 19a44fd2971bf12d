// Placeholder until this operation lands: the menu answers 3.
#include "certstore/certificate_listing.h"

ResultCode list_certificates() { return RC_INVALID_OPTION; }
