// The file-fault test seam; in the program no hook is installed.
#include "storage/file_faults.h"

namespace {
FileFaultHook g_hook = nullptr;
}

void set_file_fault_hook(FileFaultHook hook) { g_hook = hook; }

bool file_op_fails(FileOp op) { return g_hook != nullptr && g_hook(op); }
