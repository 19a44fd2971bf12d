// Menu option 3: the custodians prove a stored CA key intact.
#pragma once
#include "base/outcome.h"

// verify_ca_key: 0 intact; 2, 4, 5 or 8 otherwise. cak.bin is only read.
Outcome verify_ca_key();
