// The process's protection of its own memory, set before anything else so
// that whatever a PKCS#11 module or a later operation holds is covered.
#include "app/process_hardening.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// holds_ipc_lock says whether the process may lock memory beyond any limit.
bool holds_ipc_lock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  return syscall(SYS_capget, &header, caps) == 0 &&
         (caps[CAP_IPC_LOCK / 32].effective & (1u << (CAP_IPC_LOCK % 32))) != 0;
}

// lock_memory locks memory only where locking meets no limit (CAP_IPC_LOCK,
// or an unlimited RLIMIT_MEMLOCK). Under a finite limit, MCL_FUTURE makes
// every later stack page, heap extension and mapping count against it, and
// even MCL_CURRENT marks the stack's mapping locked, so that its growth
// counts too: a stack that cannot grow ends the program with SIGSEGV in the
// middle of an operation. MCL_ONFAULT changes nothing there, as the limit
// counts whole mappings. An ordinary user is told, and the program goes on.
MemoryLock lock_memory() {
  MemoryLock lock;
  rlimit memlock{};
  getrlimit(RLIMIT_MEMLOCK, &memlock);
  if (!holds_ipc_lock() && memlock.rlim_cur != RLIM_INFINITY) {
    lock.state = MemoryLock::State::kLimited;
    lock.limit_kib = static_cast<unsigned long long>(memlock.rlim_cur / 1024);
  } else if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    lock.state = MemoryLock::State::kFailed;
    lock.error = errno;
  }
  return lock;
}

}  // namespace

MemoryLock harden_process() {
  // No core file and no attaching by the operator's own user: either would
  // hand over the memory that holds private exponents during an operation.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Past a file-size limit a write then fails with EFBIG, and the append or
  // export rolls back, instead of the signal ending the program mid-record.
  signal(SIGXFSZ, SIG_IGN);
  return lock_memory();
}
