// Menu option 2: creation of a CA key pair.
#pragma once
#include "base/outcome.h"

// create_ca_key runs the whole dialogue, generates, protects and appends the key.
Outcome create_ca_key();
