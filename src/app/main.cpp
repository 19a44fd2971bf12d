// Sigilmaker's entry: the installation RID, the PKCS#11 token when one is
// configured, the power-on self-test, the console set-up, then the main menu.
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
#include "base/version.h"
#include "crypto/self_test.h"
#include "token/pkcs11_token.h"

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

constexpr const char* kModuleEnvironment = "SIGILMAKER_PKCS11_MODULE";
constexpr const char* kTokenEnvironment = "SIGILMAKER_PKCS11_TOKEN";

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: sigilmaker [--rid HEX] [--pkcs11-module PATH --pkcs11-token LABEL]\n"
               "EMV Certification Authority key generator and signing tool.\n"
               "Works on cak.bin and certif.bin in the current directory.\n\n"
               "  --rid HEX   installation RID, exactly 10 hexadecimal digits; else taken from\n"
               "              the environment variable SIGILMAKER_RID, else from a line\n"
               "              \"rid = HEX\" in sigilmaker.conf in the current directory\n"
               "  --pkcs11-module PATH\n"
               "              PKCS#11 module of the token that holds new CA keys; else\n"
               "              SIGILMAKER_PKCS11_MODULE, else \"pkcs11_module = PATH\" in sigilmaker.conf\n"
               "  --pkcs11-token LABEL\n"
               "              label of that token; else SIGILMAKER_PKCS11_TOKEN, else\n"
               "              \"pkcs11_token = LABEL\" in sigilmaker.conf\n"
               "  --help      show this help and exit\n"
               "  --version   show the version and exit\n");
}

// setting takes a value from the option, the environment or the
// configuration file, in that order; nullptr when none gives one.
const char* setting(const char* option_value, const char* environment, const char* config_name, char* buffer,
                    std::size_t size) {
  if (option_value != nullptr) return option_value;
  if (const char* env = std::getenv(environment); env != nullptr) return env;
  return read_config_value(kConfigFile, config_name, buffer, size) ? buffer : nullptr;
}

// start_token loads the configured PKCS#11 module and finds its token:
// true when none is configured or the token is found, false after one
// line naming what is wrong.
bool start_token(const char* module_option, const char* token_option) {
  static char module_text[kRidConfigLimit];
  static char label_text[kRidConfigLimit];
  const char* module = setting(module_option, kModuleEnvironment, "pkcs11_module", module_text, sizeof module_text);
  if (module == nullptr || module[0] == '\0') return true;
  const char* label = setting(token_option, kTokenEnvironment, "pkcs11_token", label_text, sizeof label_text);
  if (label == nullptr || label[0] == '\0') {
    std::fprintf(stderr,
                 "sigilmaker: PKCS#11 module \"%s\" given but no token label; give it with --pkcs11-token LABEL, "
                 "the environment variable SIGILMAKER_PKCS11_TOKEN, or a line \"pkcs11_token = LABEL\" in "
                 "sigilmaker.conf\n",
                 module);
    return false;
  }
  char detail[512];
  switch (open_token(module, label, detail, sizeof detail)) {
    case TokenOpen::kReady: return true;
    case TokenOpen::kMissing:
      std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\": no such file\n", module);
      break;
    case TokenOpen::kNotLibrary:
      std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\" cannot be loaded: %s\n", module, detail);
      break;
    case TokenOpen::kNotModule:
      std::fprintf(stderr, "sigilmaker: \"%s\" is not a PKCS#11 module (no function list from C_GetFunctionList)\n",
                   module);
      break;
    case TokenOpen::kInitFailed:
      std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\": %s\n", module, detail);
      break;
    case TokenOpen::kNoToken:
      std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\" has no token labelled \"%s\"\n", module, label);
      break;
  }
  return false;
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
  const char* module_option = nullptr;
  const char* token_option = nullptr;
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
    } else if (std::strcmp(arg, "--pkcs11-module") == 0 && i + 1 < argc) {
      module_option = argv[++i];
    } else if (std::strncmp(arg, "--pkcs11-module=", 16) == 0) {
      module_option = arg + 16;
    } else if (std::strcmp(arg, "--pkcs11-token") == 0 && i + 1 < argc) {
      token_option = argv[++i];
    } else if (std::strncmp(arg, "--pkcs11-token=", 15) == 0) {
      token_option = arg + 15;
    } else {
      std::fprintf(stderr, "sigilmaker: unknown argument \"%s\"; see sigilmaker --help\n", arg);
      return kExitUsage;
    }
  }

  Rid rid{};
  if (!obtain_rid(rid_option, rid)) return kExitUsage;
  set_installation_rid(rid);
  if (!start_token(module_option, token_option)) return kExitUsage;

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
  close_token();
  if (end == MenuEnd::kEndOfInput) {
    std::fputs("sigilmaker: end of input\n", stderr);
    return kExitEndOfInput;
  }
  return 0;
}
