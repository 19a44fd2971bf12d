// Placeholder until this operation lands: the menu answers 3.
#include "issuer/sign_certificate.h"

ResultCode import_and_sign_issuer_key() { return RC_INVALID_OPTION; }
