// The menu's message for each result code, as the operator sees it.
#pragma once
#include "base/result_code.h"

// result_message gives the menu's text for a code, nullptr for the codes
// that have none (a library failure is shown with the library's number).
const char* result_message(ResultCode code);
