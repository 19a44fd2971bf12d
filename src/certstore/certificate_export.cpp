// Placeholder until this operation lands: the menu answers 3.
#include "certstore/certificate_export.h"

ResultCode export_certificate() { return RC_INVALID_OPTION; }
