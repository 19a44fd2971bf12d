// Sigilmaker's entry: the process hardened, the command line read against
// the table of commands, then for the menu the installation RID, the
// PKCS#11 token when one is configured, the start-up warnings, the power-on
// self-test and the console set-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/command_output.h"
#include "app/commands.h"
#include "app/configuration.h"
#include "app/main_menu.h"
#include "app/process_hardening.h"
#include "app/start_up_warnings.h"
#include "base/version.h"
#include "console/posix_terminal.h"
#include "crypto/self_test.h"
#include "storage/journal.h"
#include "storage/store_table.h"
#include "token/pkcs11_token.h"

#ifndef SIGIL_PACKAGE_VERSION
#error "SIGIL_PACKAGE_VERSION comes from the build (CMake's PROJECT_VERSION)"
#endif

namespace {

constexpr int kExitUsage = 2;
// Standard input ended while the program waited for a key.
constexpr int kExitEndOfInput = 3;
constexpr int kExitSelfTest = 4;
// The journal cannot be written: the program does nothing without it.
constexpr int kExitJournal = 5;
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
               "Works on ");
  for (int i = 0; i < kStoreCount; ++i) {
    std::fprintf(out, "%s%s", i == 0 ? "" : i + 1 < kStoreCount ? ", " : " and ", kStoreTable[i].file_name);
  }
  std::fprintf(out,
               " in the current directory,\n"
               "and writes everything it does to journal.log there.\n\n"
               "  --rid HEX   installation RID, exactly 10 hexadecimal digits; else taken from\n"
               "              the environment variable SIGILMAKER_RID, else from a line\n"
               "              \"rid = HEX\" in sigilmaker.conf in the current directory\n"
               "  --pkcs11-module PATH\n"
               "              PKCS#11 module (or a p11-kit module's name) of the token that\n"
               "              holds new CA keys; else SIGILMAKER_PKCS11_MODULE, else\n"
               "              \"pkcs11_module = PATH\" in sigilmaker.conf\n"
               "  --pkcs11-token LABEL\n"
               "              label (or pkcs11: URI) of that token; else\n"
               "              SIGILMAKER_PKCS11_TOKEN, else \"pkcs11_token = LABEL\" in\n"
               "              sigilmaker.conf\n"
               "  --help      show this help and exit\n"
               "  --version   show the version and exit\n"
               "  --verify-journal [--head HEX]\n"
               "              check journal.log against the stores (and against a head\n"
               "              written down earlier) and exit\n");
  std::fprintf(out, "\nSubcommands, for scripts (no terminal, no passphrase; see sigilmaker COMMAND --help):\n");
  for (const CommandRule& command : command_table()) {
    if (command.synopsis != nullptr) std::fprintf(out, "  %-46s%s\n", command.synopsis, command.summary);
  }
}

// setting takes a value from the option, the environment or the
// configuration file, in that order; nullptr when none gives one.
const char* setting(const char* option_value, const char* environment, const char* config_name, char* buffer,
                    std::size_t size) {
  if (option_value != nullptr) return option_value;
  if (const char* env = std::getenv(environment); env != nullptr) return env;
  return read_config_value(kConfigFile, config_name, buffer, size) ? buffer : nullptr;
}

// The token this run uses, as the journal's start entry names it.
struct TokenSetting {
  const char* module = nullptr;  // nullptr: none
  const char* label = nullptr;
};

// start_token loads the configured PKCS#11 module and finds its token:
// true when none is configured or the token is found, false after one
// line naming what is wrong.
bool start_token(const char* module_option, const char* token_option, TokenSetting& used) {
  static char module_text[kRidConfigLimit];
  static char label_text[kRidConfigLimit];
  static char module_path[512];
  static TokenQuery query;
  const char* module = setting(module_option, kModuleEnvironment, "pkcs11_module", module_text, sizeof module_text);
  const char* label = setting(token_option, kTokenEnvironment, "pkcs11_token", label_text, sizeof label_text);
  char detail[1024];
  const bool has_label = label != nullptr && label[0] != '\0';
  if (has_label && !parse_token_query(label, query, detail, sizeof detail)) {
    std::fprintf(stderr, "sigilmaker: the token \"%s\" is not named in a way this program takes: %s\n", label,
                 detail);
    return false;
  }
  // A URI may name the module itself; the setting, where there is one, decides.
  if ((module == nullptr || module[0] == '\0') && has_label) {
    if (query.module_path[0] != '\0') module = query.module_path;
    if (query.module_name[0] != '\0') module = query.module_name;
  }
  if (module == nullptr || module[0] == '\0') return true;
  used.module = module;
  used.label = label;
  if (!has_label) {
    std::fprintf(stderr,
                 "sigilmaker: PKCS#11 module \"%s\" given but no token label; give it with --pkcs11-token LABEL, "
                 "the environment variable SIGILMAKER_PKCS11_TOKEN, or a line \"pkcs11_token = LABEL\" in "
                 "sigilmaker.conf\n",
                 module);
    return false;
  }
  // A module given without a folder is a p11-kit module's name.
  const char* path = module;
  if (std::strchr(module, '/') == nullptr) {
    if (!resolve_module_name(module, module_path, sizeof module_path)) {
      std::fprintf(stderr, "sigilmaker: \"%s\" is no p11-kit module's name (no %s.module file)\n", module, module);
      return false;
    }
    path = module_path;
  }
  switch (const TokenOpen opened = open_token(path, query, detail, sizeof detail)) {
    case TokenOpen::kReady: return true;
    case TokenOpen::kMissing:
    case TokenOpen::kNotRegular:
    case TokenOpen::kNotLibrary:
    case TokenOpen::kNotModule:
    case TokenOpen::kInitFailed: {
      char fault[1536];
      module_fault_text(opened, path, detail, fault, sizeof fault);
      std::fprintf(stderr, "sigilmaker: %s\n", fault);
      break;
    }
    case TokenOpen::kNoToken:
      if (query.is_uri) {
        std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\" has no token matching \"%s\"\n", path, label);
      } else {
        std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\" has no token labelled \"%s\"\n", path, label);
      }
      break;
    case TokenOpen::kAmbiguous:
      // Taking the first would let a token of the same label stand in for the CA's.
      std::fprintf(stderr, "sigilmaker: PKCS#11 module \"%s\": \"%s\" matches more than one token: %s\n", path, label,
                   detail);
      break;
  }
  return false;
}

// config_file_usable checks sigilmaker.conf before any setting is taken:
// one that exists and cannot be read, or names a setting this program does
// not know, stops the start, since a setting left out (the token's above
// all) would change what the run does without a word. false after the
// line; where the RID itself was to come from the file, the line is the
// RID's own.
bool config_file_usable(bool rid_given) {
  static_assert(kRidConfigLimit == 4096, "the message below names the limit");
  ConfigFault fault;
  const char* unreadable = nullptr;
  switch (check_config_file(kConfigFile, fault)) {
    case ConfigCheck::kFine:
    case ConfigCheck::kMissing: return true;
    case ConfigCheck::kCannotOpen: unreadable = "sigilmaker.conf cannot be opened for reading"; break;
    case ConfigCheck::kNotRegular: unreadable = "sigilmaker.conf is not a regular file"; break;
    case ConfigCheck::kTooLarge: unreadable = "sigilmaker.conf is larger than 4096 bytes"; break;
    case ConfigCheck::kUnknownSetting:
      std::fprintf(stderr, "sigilmaker: sigilmaker.conf line %d: unknown setting \"%s\"\n", fault.line, fault.name);
      return false;
  }
  if (rid_given) {
    std::fprintf(stderr, "sigilmaker: %s; the settings in it cannot be left out\n", unreadable);
  } else {
    std::fprintf(stderr, "sigilmaker: %s; %s\n", unreadable, kRidWays);
  }
  return false;
}

// obtain_rid takes the RID from the option, the environment or the
// configuration file, in that order; false after printing the error line.
bool obtain_rid(const char* option_value, Rid& rid) {
  if (!config_file_usable(option_value != nullptr || std::getenv(kRidEnvironment) != nullptr)) return false;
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

// start_journal checks the stores against the journal and writes the run's
// start entry: false after a line when the journal cannot be written, for
// a CA that cannot account for what it does must not work at all.
bool start_journal(const TokenSetting& token) {
  JournalFields configuration;
  configuration.text("pkcs11_module", token.module != nullptr ? token.module : "none");
  if (token.module != nullptr) configuration.text("pkcs11_token", token.label != nullptr ? token.label : "");
  if (journal_start(configuration) == ResultCode::kSuccess) return true;
  std::fprintf(stderr,
               "sigilmaker: cannot write the journal %s in the working directory (it must be a regular file this "
               "user may write, on a disk with room); nothing was done\n",
               kJournalName);
  return false;
}

// end_journal writes the run's exit entry and prints the head line that an
// operator copies into the ceremony's minutes.
void end_journal() {
  if (journal_exit() != ResultCode::kSuccess) {
    std::fprintf(stderr, "sigilmaker: the journal's exit entry could not be written\n");
  }
  long long seq = 0;
  Sha256Digest head{};
  if (!journal_head(seq, head)) return;
  char line[kJournalHeadLineSize];
  journal_head_line(line, seq, head);
  std::fputs(line, stderr);
}

// run_menu starts the menu with the settings the command line gave and
// gives the exit status.
int run_menu(const CommandLine& line, const MemoryLock& lock) {
  if (line.has(Option::kHelp)) {
    usage(stdout);
    return 0;
  }
  if (line.has(Option::kVersion)) {
    std::printf("sigilmaker %s (console %s)\n", SIGIL_PACKAGE_VERSION, kVersionText);
    return 0;
  }
  Rid rid{};
  if (!obtain_rid(line.value(Option::kRid), rid)) return kExitUsage;
  set_installation_rid(rid);
  TokenSetting token;
  if (!start_token(line.value(Option::kPkcs11Module), line.value(Option::kPkcs11Token), token)) return kExitUsage;
  warn_at_start_up(lock);

#ifndef SIGIL_BENCH_SKIP_SELF_TEST  // defined only for the start-up benchmark's twin binary
  if (const char* failed = crypto_self_test(); failed != nullptr) {
    std::fprintf(stderr, "sigilmaker: power-on self-test failed: %s\n", failed);
    return kExitSelfTest;
  }
#endif

  if (!start_journal(token)) return kExitJournal;
  static PosixTerminal console;
  if (!console.open()) {
    std::fprintf(stderr, "sigilmaker: cannot set up the terminal\n");
    end_journal();
    return kExitUsage;
  }
  set_terminal(&console);
  const MenuEnd end = main_menu();
  console.flush();
  console.restore();
  close_token();
  if (end == MenuEnd::kEndOfInput) std::fputs("sigilmaker: end of input\n", stderr);
  end_journal();
  return end == MenuEnd::kEndOfInput ? kExitEndOfInput : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const MemoryLock lock = harden_process();
  CommandLine line;
  const ParsedCommandLine parsed = parse_command_line(command_table(), argc, argv, line);
  // A subcommand or --verify-journal reads only the stores and resolves the
  // RID itself where its output holds one: nothing of the menu's start
  // (token, warnings, terminal) runs for it.
  if (parsed.command->run != nullptr) return run_command_on_standard_streams(parsed, line, obtain_rid);
  if (parsed.fault != ArgumentFault::kNone) {
    FdStream err(2);
    write_argument_fault(err, parsed);
    return kExitUsage;
  }
  return run_menu(line, lock);
}
