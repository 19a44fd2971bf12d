// What the process does to itself first, before it reads any setting: no
// core file, no attaching, no swapping where the machine allows locking.
#pragma once

// How locking the memory went; the start-up warnings tell the operator.
struct MemoryLock {
  enum class State {
    kLocked,
    kLimited,  // not tried: a finite locked-memory limit and no CAP_IPC_LOCK
    kFailed,   // mlockall refused
  };
  State state = State::kLocked;
  unsigned long long limit_kib = 0;  // kLimited: the locked-memory limit
  int error = 0;                     // kFailed: mlockall's errno
};

// harden_process turns core files and attaching by the operator's own user
// off, has a write past the file-size limit fail instead of ending the
// program, and locks memory where no limit stands in the way. It prints
// nothing, so that --help, --version and a refused setting say only what
// they have to.
MemoryLock harden_process();
