// Sigilmaker's entry: the installation RID, the power-on self-test, the
// console set-up, then the main menu.
#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/configuration.h"
#include "app/main_menu.h"
#include "console/posix_terminal.h"
#include "console/version.h"
#include "crypto/self_test.h"

namespace {

constexpr int kExitUsage = 2;
// Standard input ended while the program waited for a key.
constexpr int kExitEndOfInput = 3;
constexpr int kExitSelfTest = 4;
constexpr const char* kConfigFile = "sigilmaker.conf";
constexpr const char* kRidEnvironment = "SIGILMAKER_RID";
constexpr const char* kRidWays =
    "give it with --rid HEX, the environment variable SIGILMAKER_RID, or a line \"rid = HEX\" in sigilmaker.conf "
    "(HEX: exactly 10 hexadecimal digits)";

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: sigilmaker [--rid HEX]\n"
               "EMV Certification Authority key generator and signing tool.\n"
               "Works on cak.bin and certif.bin in the current directory.\n\n"
               "  --rid HEX   installation RID, exactly 10 hexadecimal digits; else taken from\n"
               "              the environment variable SIGILMAKER_RID, else from a line\n"
               "              \"rid = HEX\" in sigilmaker.conf in the current directory\n"
               "  --help      show this help and exit\n"
               "  --version   show the version and exit\n");
}

// obtain_rid takes the RID from the option, the environment or the
// configuration file, in that order; false after printing the error line.
bool obtain_rid(const char* option_value, Rid& rid) {
  if (option_value != nullptr) {
    if (parse_rid_text(option_value, rid)) return true;
    std::fprintf(stderr, "sigilmaker: the --rid value \"%s\" is not a valid RID; %s\n", option_value, kRidWays);
    return false;
  }
  if (const char* env = std::getenv(kRidEnvironment); env != nullptr) {
    if (parse_rid_text(env, rid)) return true;
    std::fprintf(stderr, "sigilmaker: the SIGILMAKER_RID value \"%s\" is not a valid RID; %s\n", env, kRidWays);
    return false;
  }
  static_assert(kRidConfigLimit == 4096, "the message below names the limit");
  const char* fault = "";
  switch (read_rid_config_file(kConfigFile, rid)) {
    case RidConfig::kRid: return true;
    case RidConfig::kMissing: fault = "no installation RID given"; break;
    case RidConfig::kCannotOpen: fault = "sigilmaker.conf cannot be opened for reading"; break;
    case RidConfig::kNotRegular: fault = "sigilmaker.conf is not a regular file"; break;
    case RidConfig::kTooLarge: fault = "sigilmaker.conf is larger than 4096 bytes"; break;
    case RidConfig::kNoRid: fault = "sigilmaker.conf holds no valid \"rid = HEX\" line"; break;
  }
  std::fprintf(stderr, "sigilmaker: %s; %s\n", fault, kRidWays);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // No core file and no attaching by the operator's own user: either would
  // hand over the memory that holds private exponents during an operation.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Past a file-size limit a write then fails with EFBIG, and the append or
  // export rolls back, instead of the signal ending the program mid-record.
  signal(SIGXFSZ, SIG_IGN);

  const char* rid_option = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("sigilmaker %s\n", kVersionText);
      return 0;
    }
    if (std::strcmp(arg, "--rid") == 0 && i + 1 < argc) {
      rid_option = argv[++i];
    } else if (std::strncmp(arg, "--rid=", 6) == 0) {
      rid_option = arg + 6;
    } else {
      std::fprintf(stderr, "sigilmaker: unknown argument \"%s\"; see sigilmaker --help\n", arg);
      return kExitUsage;
    }
  }

  Rid rid{};
  if (!obtain_rid(rid_option, rid)) return kExitUsage;
  set_installation_rid(rid);

  // Memory is locked only where locking meets no limit (CAP_IPC_LOCK, or an
  // unlimited RLIMIT_MEMLOCK). Under a finite limit, MCL_FUTURE makes every
  // later stack page, heap extension and mapping count against it, and even
  // MCL_CURRENT marks the stack's mapping locked, so that its growth counts
  // too: a stack that cannot grow ends the program with SIGSEGV in the middle
  // of an operation. MCL_ONFAULT changes nothing there, as the limit counts
  // whole mappings. An ordinary user is told, and the program goes on.
  {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    const bool may_lock = syscall(SYS_capget, &header, caps) == 0 &&
                          (caps[CAP_IPC_LOCK / 32].effective & (1u << (CAP_IPC_LOCK % 32))) != 0;
    rlimit memlock{};
    getrlimit(RLIMIT_MEMLOCK, &memlock);
    if (!may_lock && memlock.rlim_cur != RLIM_INFINITY) {
      std::fprintf(stderr,
                   "sigilmaker: warning: memory not locked (locked-memory limit %llu KiB); key material could reach "
                   "swap\n",
                   static_cast<unsigned long long>(memlock.rlim_cur / 1024));
    } else if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
      std::fprintf(stderr, "sigilmaker: warning: memory not locked (%s); key material could reach swap\n",
                   std::strerror(errno));
    }
  }

  // Like ssh with a private key: a CA key store others may read is worth a
  // word. stat, never open: whatever stands under that name must not block here.
  if (struct stat store {}; ::stat("cak.bin", &store) == 0 && S_ISREG(store.st_mode) && (store.st_mode & 077) != 0) {
    std::fprintf(stderr,
                 "sigilmaker: warning: cak.bin is accessible by group or others (mode %04o); only its owner should "
                 "read it (chmod 600 cak.bin)\n",
                 static_cast<unsigned>(store.st_mode & 07777));
  }

#ifndef SIGIL_BENCH_SKIP_SELF_TEST  // defined only for the start-up benchmark's twin binary
  if (const char* failed = crypto_self_test(); failed != nullptr) {
    std::fprintf(stderr, "sigilmaker: power-on self-test failed: %s\n", failed);
    return kExitSelfTest;
  }
#endif

  static PosixTerminal console;
  if (!console.open()) {
    std::fprintf(stderr, "sigilmaker: cannot set up the terminal\n");
    return kExitUsage;
  }
  set_terminal(&console);
  const MenuEnd end = main_menu();
  console.flush();
  console.restore();
  if (end == MenuEnd::kEndOfInput) {
    std::fputs("sigilmaker: end of input\n", stderr);
    return kExitEndOfInput;
  }
  return 0;
}
