// The warning lines on standard error once the settings are found good and
// before the menu: what the operator should set right, though the program
// can go on.
#pragma once
#include "app/process_hardening.h"
#include "base/out_stream.h"

// warn_at_start_up writes one line when memory is not locked, then one when
// the CA key store grants any access to group or others.
void warn_at_start_up(const MemoryLock& lock);

// write_foreign_warnings writes one line to out for every foreign record
// that the run's start knows: its store, its offset and what it claims to
// be. Every start writes them all again, for as long as the records stand.
void write_foreign_warnings(OutStream& out);
