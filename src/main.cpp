// Sigilmaker's entry: the installation RID, the power-on self-test, the
// console set-up, then the main menu.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/installation.h"
#include "console/main_menu.h"
#include "console/posix_terminal.h"
#include "console/version.h"
#include "crypto/self_test.h"

namespace {

// Settles one installation RID from the command line, the environment or the configuration file,
// and sets it for the whole process before the self-test, the terminal and the menu, in that
// order. Each step that fails prints one line to stderr and ends the process: status 2 for
// arguments, RID or terminal, 4 for the self-test.
constexpr int kExitUsage = 2;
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
  // The first source present decides alone: a malformed value here is an error and never falls
  // back to the environment or the file.
  if (option_value != nullptr) {
    if (parse_rid_text(option_value, rid)) return true;
    std::fprintf(stderr, "sigilmaker: the --rid value \"%s\" is not a valid RID; %s\n", option_value, kRidWays);
    return false;
  }
  // A variable set to the empty text is not null, so it counts as given and the file is not read.
  if (const char* env = std::getenv(kRidEnvironment); env != nullptr) {
    if (parse_rid_text(env, rid)) return true;
    std::fprintf(stderr, "sigilmaker: the SIGILMAKER_RID value \"%s\" is not a valid RID; %s\n", env, kRidWays);
    return false;
  }
  // Only picks the error line below; both cases return false.
  bool found = false;
  if (read_rid_config_file(kConfigFile, rid, found)) return true;
  if (found) {
    std::fprintf(stderr, "sigilmaker: sigilmaker.conf holds no valid \"rid = HEX\" line; %s\n", kRidWays);
  } else {
    std::fprintf(stderr, "sigilmaker: no installation RID given; %s\n", kRidWays);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* rid_option = nullptr;
  // Arguments take effect left to right: --help after an unknown argument is never reached, and
  // the last of several --rid values wins.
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
    // A trailing --rid with no value fails this test and the next, so it is reported as an unknown
    // argument.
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
  // Must precede the menu: capk_checksum digests this RID, so CA key checksums depend on it.
  set_installation_rid(rid);

#ifndef SIGIL_BENCH_SKIP_SELF_TEST  // defined only for the start-up benchmark's twin binary
  if (const char* failed = crypto_self_test(); failed != nullptr) {
    std::fprintf(stderr, "sigilmaker: power-on self-test failed: %s\n", failed);
    return kExitSelfTest;
  }
#endif

  // Static, so the object outlives main's frame, as set_terminal is handed its address.
  static PosixTerminal console;
  if (!console.open()) {
    std::fprintf(stderr, "sigilmaker: cannot set up the terminal\n");
    return kExitUsage;
  }
  set_terminal(&console);
  main_menu();
  console.flush();
  console.restore();
  return 0;
}
