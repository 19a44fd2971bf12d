// The line naming the file an export could not make.
#include "operations/export_fault.h"

#include "storage/output_file.h"

bool name_export_fault(Operator& op, const Outcome& outcome, const char* name) {
  if (outcome.result != ResultCode::kFileExists && outcome.result != ResultCode::kWriteFailed) return false;
  return name_output_fault(op.screen(), name);
}
