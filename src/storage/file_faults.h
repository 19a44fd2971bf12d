// A test seam for file-operation failures: tests make the Nth open, write,
// flush, sync or close of a store append or an export fail.
#pragma once

enum class FileOp { kOpen, kWrite, kFlush, kSync, kClose };

// FileFaultHook returns true when the operation is to fail.
using FileFaultHook = bool (*)(FileOp op);

void set_file_fault_hook(FileFaultHook hook);
// file_op_fails asks the hook (false when none is installed).
bool file_op_fails(FileOp op);
