// Menu option 2: creation of a CA key pair.
#pragma once
#include "console/result_code.h"

// create_ca_key runs the whole dialogue, generates, protects and appends the key.
ResultCode create_ca_key();
