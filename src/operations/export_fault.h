// What an export at the console says when a file could not be made: the
// menu's message ("File already exists!", "Unable to write file!") names no
// file, and option 9 writes two.
#pragma once
#include "base/operator.h"
#include "base/outcome.h"

// name_export_fault tells the operator, before the result's message, which
// file an export could not make and why, when the file system can tell (a
// file of that name there already, a folder missing): true when it did.
bool name_export_fault(Operator& op, const Outcome& outcome, const char* name);
