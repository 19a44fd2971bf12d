// Menu option 7: the register of issued certificates.
#pragma once
#include "console/result_code.h"

// list_certificates: 0, 10 no store, 11 store ends inside a record.
ResultCode list_certificates();
