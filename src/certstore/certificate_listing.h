// Menu option 7: the register of issued certificates.
#pragma once
#include "base/outcome.h"

// list_certificates: 0, 10 no store, 11 store ends inside a record.
Outcome list_certificates();
