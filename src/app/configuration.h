// The ways of giving the installation RID and the PKCS#11 token at start-up:
// the option's and the environment's text, and the configuration file
// sigilmaker.conf.
#pragma once
#include <cstddef>

#include "base/installation.h"
#include "token/pkcs11_token.h"

// parse_rid_text accepts exactly 10 hexadecimal digits.
bool parse_rid_text(const char* text, Rid& rid);

// The configuration file is small: anything larger is not one.
inline constexpr std::size_t kRidConfigLimit = 4096;

// What the configuration file gave.
enum class RidConfig {
  kRid,         // a valid "rid = HEX" line; the last rid line decides
  kMissing,     // no such file
  kCannotOpen,  // the file exists but cannot be opened
  kNotRegular,  // a FIFO, a device, a directory...: not read at all
  kTooLarge,    // larger than kRidConfigLimit bytes
  kNoRid,       // no rid line, or the last one is malformed
};

// read_rid_config_file looks for a line "rid = HEX" in the file; blank lines
// and lines starting with '#' are allowed, and a line is one line whatever
// its length.
RidConfig read_rid_config_file(const char* path, Rid& rid);

// read_config_value looks for lines "name = VALUE" in the file (the last
// one decides) and copies VALUE, blanks at both ends dropped, into value
// (size bytes, NUL-terminated): true when there is such a line whose value
// is not empty and fits. A file that is missing or cannot be read gives false.
bool read_config_value(const char* path, const char* name, char* value, std::size_t size);

// What checking the whole configuration file gave.
enum class ConfigCheck {
  kFine,            // every line blank, a comment, or a known setting
  kMissing,         // no such file: nothing to check
  kCannotOpen,      // as RidConfig
  kNotRegular,
  kTooLarge,
  kUnknownSetting,  // a line whose name (all before its '=') is none of rid, pkcs11_module, pkcs11_token
};

// The line of an unknown setting: its number (from 1) and its name, cut to
// fit and NUL-terminated.
struct ConfigFault {
  int line = 0;
  char name[41] = {};
};

// check_config_file reads the file once and checks that every line names a
// setting the program knows; fault names the first line that does not.
ConfigCheck check_config_file(const char* path, ConfigFault& fault);

// module_fault_text words why a PKCS#11 module cannot be used (one of the
// faults of loading it, kMissing to kInitFailed) into text, NUL-terminated,
// as the start of the menu and the tokens subcommand both say it; detail
// is what load_token_module gave.
void module_fault_text(TokenOpen fault, const char* path, const char* detail, char* text, std::size_t size);
